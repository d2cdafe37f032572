// Writes the key file that getPrivateDecrypt reads, from a PEM file holding an unencrypted RSA private key.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "crypt/Base64.h"
#include "crypt/KeyFileLayout.h"
#include "crypt/RsaKey.h"

namespace {

// Reads the whole PEM file, refusing one longer than a key file can restore.
bool ReadPem(const char* path, char (&pem)[dravo_vbn::kKeyFileMaxPemLength + 1]) {
    FILE* file = fopen(path, "re");
    if (file == nullptr) {
        fprintf(stderr, "keyfile: cannot open %s: %s\n", path, strerror(errno));
        return false;
    }
    // The buffer is one byte longer than the longest PEM allowed, so a read that fills it means
    // the file is too long. Any smaller count leaves room for the terminating zero.
    size_t count = fread(pem, 1, sizeof pem, file);
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed || count == sizeof pem) {
        fprintf(stderr, "keyfile: %s is unreadable or longer than %d bytes\n", path,
                dravo_vbn::kKeyFileMaxPemLength);
        return false;
    }
    pem[count] = '\0';
    // A zero byte inside the file would make strlen stop early, and main, which measures the key
    // with strlen, would then handle only part of it.
    if (strlen(pem) != count) {
        fprintf(stderr, "keyfile: %s is not a PEM text\n", path);
        return false;
    }
    return true;
}

// The key file is a secret: owner access only, replacing any earlier file.
bool WriteKeyFile(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        fprintf(stderr, "keyfile: cannot create %s: %s\n", path, strerror(errno));
        return false;
    }
    // The mode given to open counts only when the file is created. An existing file keeps its old
    // permissions, so they are narrowed before any key byte is written.
    bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    for (size_t done = 0; written && done < text.size();) {
        // One write may take only part of the text, so the next starts at done. An interrupted
        // call is repeated without counting as a failure.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        written = n > 0;
        done += written ? static_cast<size_t>(n) : 0;
    }
    // close comes first in the condition, so the descriptor is released even after a failed write,
    // and an error from close also counts as failure.
    if (close(fd) != 0 || !written) {
        fprintf(stderr, "keyfile: cannot write %s: %s\n", path, strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: keyfile PRIVATE_KEY_PEM KEY_FILE\n");
        return 2;
    }
    char pem[dravo_vbn::kKeyFileMaxPemLength + 1];
    if (!ReadPem(argv[1], pem)) {
        return 1;
    }
    bool done = false;
    if (!dravo_vbn::LoadRsaKey(pem, false)) {
        fprintf(stderr, "keyfile: %s holds no unencrypted RSA private key\n", argv[1]);
    } else {
        std::string arranged;
        std::string text;
        if (!dravo_vbn::ArrangeKeyFile(pem, static_cast<int>(strlen(pem)), arranged) ||
            !dravo_vbn::Base64EncodeText(arranged.data(), static_cast<int>(arranged.size()), text)) {
            fprintf(stderr, "keyfile: cannot arrange the key of %s\n", argv[1]);
        } else {
            done = WriteKeyFile(argv[2], text);
        }
        // Both strings can hold the private key, so they are wiped whether or not the file was
        // written. A plain memset just before their destruction could be optimized away.
        OPENSSL_cleanse(&arranged[0], arranged.size());
        OPENSSL_cleanse(&text[0], text.size());
    }
    OPENSSL_cleanse(pem, sizeof pem);
    return done ? 0 : 1;
}
