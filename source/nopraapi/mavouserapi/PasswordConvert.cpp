#include "nopraapi/mavouserapi/PasswordConvert.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "event/EventMonitor.h"
#include "nopraapi/mavouserapi/PasswordScheme.h"
#include "platform/NeverDestroyed.h"
#include "platform/ProcessLock.h"

namespace {

// The alphabet is the printable characters from '!' to '~'; every table maps it onto itself.
const unsigned char ALPHABET_FIRST = PASSWORD_ALPHABET_FIRST;
const unsigned char ALPHABET_LAST = PASSWORD_ALPHABET_LAST;
const int ALPHABET_SIZE = PASSWORD_ALPHABET_SIZE;
const int TABLE_COUNT = PASSWORD_TABLE_COUNT;
const std::string::size_type MAX_TEXT_LENGTH = 30;

// The built-in scheme, used when the deployment names no scheme file: table t maps alphabet position i to
// position (multiplier * i + offset) mod ALPHABET_SIZE; a multiplier coprime with the alphabet size makes
// each table a permutation.
struct TRuleParameters {
    int multiplier;
    int offset;
};

const TRuleParameters RULE_PARAMETERS[TABLE_COUNT] = {
    {5, 17}, {11, 42}, {13, 7}, {17, 61}, {19, 29}, {23, 80}, {29, 3}, {31, 55}, {37, 88}, {41, 36},
};

// Sum of the character codes of all ten tables: ten permutations of the alphabet.
const int RULES_CHECKSUM = TABLE_COUNT * (ALPHABET_FIRST + ALPHABET_LAST) * ALPHABET_SIZE / 2;

const char MSG_NOT_INITIALISED[] =
    "\xc3\xdc\xc2\xeb\xd7\xaa\xbb\xbb\xb9\xe6\xd4\xf2\xce\xb4\xbd\xf8\xd0\xd0\xb3\xf5\xca\xbc\xbb\xaf";
const char MSG_EMPTY[] = "\xbf\xcd\xbb\xa7\xba\xc5\xbb\xf2\xc3\xdc\xc2\xeb\xc3\xf7\xce\xc4\xce\xaa\xbf\xd5";
const char MSG_TOO_LONG[] =
    "\xbf\xcd\xbb\xa7\xba\xc5\xbb\xf2\xc3\xdc\xc2\xeb\xc3\xf7\xce\xc4\xcc\xab\xb3\xa4";
const char MSG_BAD_TYPE[] = "\xc3\xdc\xc2\xeb\xc0\xe0\xd0\xcd\xb4\xed\xce\xf3";
const char MSG_NOT_VISIBLE[] =
    "\xbf\xcd\xbb\xa7\xc3\xdc\xc2\xeb\xd6\xbb\xc4\xdc\xb0\xfc\xba\xac\xbf\xc9\xbc\xfb\xd7\xd6\xb7\xfb";

// Generates the built-in tables; false when a parameter cannot give a permutation.
bool GenerateBuiltInScheme(TPasswordScheme* scheme, std::string* reason) {
    for (int t = 0; t < TABLE_COUNT; t++) {
        const TRuleParameters& p = RULE_PARAMETERS[t];
        if (GreatestCommonDivisor(p.multiplier, ALPHABET_SIZE) != 1) {
            *reason = "built-in table " + std::to_string(t) + " is not a permutation";
            return false;
        }
        for (int i = 0; i < ALPHABET_SIZE; i++) {
            scheme->tables[t][i] =
                static_cast<unsigned char>(ALPHABET_FIRST + (p.multiplier * i + p.offset) % ALPHABET_SIZE);
        }
    }
    scheme->checksum = RULES_CHECKSUM;
    return true;
}

// Said once, where users look (standard output) and to the event monitor: every conversion fails from now.
void ReportUnbuilt(const char* path, const std::string& reason) {
    dravo_vbn::PrintAndReport(dravo_vbn::LOG_ERROR, "PasswordConvert", "",
                              "password scheme file %s: %s; password conversion is off", path,
                              reason.c_str());
}

// The ten substitution tables, built and verified once: from the deployment's scheme file when the setting
// names one, else generated; read-only afterwards.
class CPasswordConvertRules {
public:
    CPasswordConvertRules() : m_bBuilt(false) {
        const char* path = PasswordSchemeSetting();
        std::string reason;
        bool made = path != nullptr ? ReadPasswordScheme(path, &m_Scheme, &reason)
                                    : GenerateBuiltInScheme(&m_Scheme, &reason);
        if (made) {
            long long sum = 0;
            for (int t = 0; t < TABLE_COUNT; t++) {
                for (int i = 0; i < ALPHABET_SIZE; i++) {
                    sum += m_Scheme.tables[t][i];
                }
            }
            m_bBuilt = sum == m_Scheme.checksum;
            if (!m_bBuilt) {
                reason = "the entries sum to " + std::to_string(sum) + ", not to the checksum " +
                         std::to_string(m_Scheme.checksum);
            }
        }
        if (!m_bBuilt && path != nullptr) {
            ReportUnbuilt(path, reason);
        }
    }

    bool IsBuilt() const { return m_bBuilt; }

    // c is in the alphabet.
    unsigned char Substitute(int table, unsigned char c) const {
        return m_Scheme.tables[table][c - ALPHABET_FIRST];
    }

private:
    TPasswordScheme m_Scheme;
    bool m_bBuilt;
};

// Built once, under a lock that every fork holds: a child forked while another thread reads the scheme
// file finds the rules built, never half-way (a function-local static's guard would stay taken in the
// child for ever). Never destroyed.
dravo_vbn::CNeverDestroyed<dravo_vbn::CProcessLock> g_RulesLock;
std::atomic<const CPasswordConvertRules*> g_pRules(nullptr);

const CPasswordConvertRules& GetRules() {
    const CPasswordConvertRules* rules = g_pRules.load(std::memory_order_acquire);
    if (rules == nullptr) {
        std::lock_guard<dravo_vbn::CProcessLock> guard(g_RulesLock.Get());
        rules = g_pRules.load(std::memory_order_relaxed);
        if (rules == nullptr) {
            rules = new CPasswordConvertRules();
            g_pRules.store(rules, std::memory_order_release);
        }
    }
    return *rules;
}

// A decimal digit selects the table of its value, any other byte the table of its code modulo 10.
int SelectTable(unsigned char keyChar) {
    if (keyChar >= '0' && keyChar <= '9') {
        return keyChar - '0';
    }
    return keyChar % TABLE_COUNT;
}

bool Fail(const char* message, std::string* errorText) {
    *errorText = message;
    return false;
}

}  // namespace

bool InitPasswordConvertRules() {
    return GetRules().IsBuilt();
}

int GreatestCommonDivisor(int a, int b) {
    while (b != 0) {
        int r = a % b;
        a = b;
        b = r;
    }
    return a;
}

bool ConvertPassword(const std::string& key, const std::string& password, int type, std::string* result,
                     std::string* errorText) {
    bool built = InitPasswordConvertRules();
    result->clear();
    errorText->clear();
    if (!built) {
        return Fail(MSG_NOT_INITIALISED, errorText);
    }
    if (key.empty() || password.empty()) {
        return Fail(MSG_EMPTY, errorText);
    }
    if (key.size() > MAX_TEXT_LENGTH || password.size() > MAX_TEXT_LENGTH) {
        return Fail(MSG_TOO_LONG, errorText);
    }
    if (type < 0 || type > 2) {
        return Fail(MSG_BAD_TYPE, errorText);
    }
    for (char c : password) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < ALPHABET_FIRST || u > ALPHABET_LAST) {
            return Fail(MSG_NOT_VISIBLE, errorText);
        }
    }
    const CPasswordConvertRules& rules = GetRules();
    int k = static_cast<int>(key.size());
    int p = static_cast<int>(password.size());
    int steps = k / GreatestCommonDivisor(k, p) * p;
    std::string converted = password;
    for (int i = 0; i < steps; i++) {
        char& c = converted[i % p];
        c = static_cast<char>(rules.Substitute(SelectTable(static_cast<unsigned char>(key[i % k])),
                                               static_cast<unsigned char>(c)));
    }
    *result = converted;
    return true;
}
