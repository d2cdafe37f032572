// The records the market-data interface exchanges with the application; their sizes and offsets are part
// of the library's binary interface.
#pragma once

#include <cstddef>

#include "KestoLayoutCheck.h"

// Texts are NUL-terminated when shorter than their member; a text of the member's width or longer fills
// the member without a NUL (its first n bytes for a member of width n: never cut to n - 1, which would be
// another identifier). So every text member of a record the library passes to a callback can arrive
// without a NUL: InstrumentID and ExchangeInstrumentID from 31 characters, ExchangeID from 9, SystemName
// from 41, ErrorMsg from 81, and TradingDay, LoginTime, UpdateTime, ActionDay, BrokerID and UserID when
// the front sends them at full width. Read them with a bound: strnlen(text, sizeof text), or
// printf("%.*s", (int)strnlen(text, sizeof text), text). Request records the application fills may use
// the same convention: the library reads no byte past the end of a member. Every byte the library does not
// fill is zero.
// Integers are 32-bit, prices and amounts 64-bit doubles, all in the host's byte order.

// A login request, filled by the application.
struct CKestoQrvcReqUserLoginField {
    char TradingDay[9];
    char BrokerID[11];
    char UserID[16];
    // In clear; the library converts it before sending.
    char Password[41];
    char UserProductInfo[11];
    char InterfaceProductInfo[11];
    char ProtocolInfo[11];
    char MacAddress[21];
    // Never read.
    char ReservedInfo[41];
    char IPAddress[46];
};

// A login reply.
struct CKestoQrvcRspUserLoginField {
    char TradingDay[9];
    char LoginTime[9];
    char BrokerID[11];
    char UserID[16];
    // The trading system's name: its first 41 bytes, without a NUL, when it is that long or longer.
    char SystemName[41];
    // Always zero.
    char ReservedTail[70];
};

// A logout request from the application and the logout reply to it.
struct CKestoQrvcUserLogoutField {
    char BrokerID[11];
    char UserID[16];
};

// The outcome of a request: ErrorID 0 for success, else the trading system's error number and its
// GBK-encoded text.
struct CKestoQrvcRspInfoField {
    int ErrorID;
    char ErrorMsg[81];
};

// The instrument a subscription reply is about.
struct CKestoQrvcSpecificInstrumentField {
    char InstrumentID[31];
};

// Depth market data of one instrument: a full snapshot, or one rebuilt from a delta, alike.
struct CKestoQrvcDepthMarketDataField {
    char TradingDay[9];
    char InstrumentID[31];
    char ExchangeID[9];
    // The instrument identifier again.
    char ExchangeInstrumentID[31];
    double LastPrice;
    double PreSettlementPrice;
    double PreClosePrice;
    double PreOpenInterest;
    double OpenPrice;
    double HighestPrice;
    double LowestPrice;
    int Volume;
    double Turnover;
    double OpenInterest;
    double ClosePrice;
    double SettlementPrice;
    double UpperLimitPrice;
    double LowerLimitPrice;
    double PreDelta;
    double CurrDelta;
    char UpdateTime[9];
    int UpdateMillisec;
    double BidPrice1;
    int BidVolume1;
    double AskPrice1;
    int AskVolume1;
    double BidPrice2;
    int BidVolume2;
    double AskPrice2;
    int AskVolume2;
    double BidPrice3;
    int BidVolume3;
    double AskPrice3;
    int AskVolume3;
    double BidPrice4;
    int BidVolume4;
    double AskPrice4;
    int AskVolume4;
    double BidPrice5;
    int BidVolume5;
    double AskPrice5;
    int AskVolume5;
    double AvgPrice;
    char ActionDay[9];
};

KESTO_LAYOUT_CHECK(sizeof(int) == 4 && sizeof(double) == 8, "32-bit int and 64-bit double");

KESTO_LAYOUT_CHECK(sizeof(CKestoQrvcReqUserLoginField) == 218, "CKestoQrvcReqUserLoginField layout");
KESTO_LAYOUT_CHECK(offsetof(CKestoQrvcReqUserLoginField, BrokerID) == 9 &&
                       offsetof(CKestoQrvcReqUserLoginField, UserID) == 20 &&
                       offsetof(CKestoQrvcReqUserLoginField, Password) == 36 &&
                       offsetof(CKestoQrvcReqUserLoginField, UserProductInfo) == 77 &&
                       offsetof(CKestoQrvcReqUserLoginField, InterfaceProductInfo) == 88 &&
                       offsetof(CKestoQrvcReqUserLoginField, ProtocolInfo) == 99 &&
                       offsetof(CKestoQrvcReqUserLoginField, MacAddress) == 110 &&
                       offsetof(CKestoQrvcReqUserLoginField, ReservedInfo) == 131 &&
                       offsetof(CKestoQrvcReqUserLoginField, IPAddress) == 172,
                   "CKestoQrvcReqUserLoginField layout");

KESTO_LAYOUT_CHECK(sizeof(CKestoQrvcRspUserLoginField) == 156, "CKestoQrvcRspUserLoginField layout");
KESTO_LAYOUT_CHECK(offsetof(CKestoQrvcRspUserLoginField, LoginTime) == 9 &&
                       offsetof(CKestoQrvcRspUserLoginField, BrokerID) == 18 &&
                       offsetof(CKestoQrvcRspUserLoginField, UserID) == 29 &&
                       offsetof(CKestoQrvcRspUserLoginField, SystemName) == 45 &&
                       offsetof(CKestoQrvcRspUserLoginField, ReservedTail) == 86,
                   "CKestoQrvcRspUserLoginField layout");

KESTO_LAYOUT_CHECK(sizeof(CKestoQrvcUserLogoutField) == 27, "CKestoQrvcUserLogoutField layout");
KESTO_LAYOUT_CHECK(offsetof(CKestoQrvcUserLogoutField, UserID) == 11, "CKestoQrvcUserLogoutField layout");

KESTO_LAYOUT_CHECK(sizeof(CKestoQrvcRspInfoField) == 88, "CKestoQrvcRspInfoField layout");
KESTO_LAYOUT_CHECK(offsetof(CKestoQrvcRspInfoField, ErrorMsg) == 4, "CKestoQrvcRspInfoField layout");

KESTO_LAYOUT_CHECK(sizeof(CKestoQrvcSpecificInstrumentField) == 31,
                   "CKestoQrvcSpecificInstrumentField layout");

KESTO_LAYOUT_CHECK(sizeof(CKestoQrvcDepthMarketDataField) == 408, "CKestoQrvcDepthMarketDataField layout");
KESTO_LAYOUT_CHECK(offsetof(CKestoQrvcDepthMarketDataField, InstrumentID) == 9 &&
                       offsetof(CKestoQrvcDepthMarketDataField, ExchangeID) == 40 &&
                       offsetof(CKestoQrvcDepthMarketDataField, ExchangeInstrumentID) == 49 &&
                       offsetof(CKestoQrvcDepthMarketDataField, LastPrice) == 80 &&
                       offsetof(CKestoQrvcDepthMarketDataField, LowestPrice) == 128 &&
                       offsetof(CKestoQrvcDepthMarketDataField, Volume) == 136 &&
                       offsetof(CKestoQrvcDepthMarketDataField, Turnover) == 144 &&
                       offsetof(CKestoQrvcDepthMarketDataField, CurrDelta) == 200 &&
                       offsetof(CKestoQrvcDepthMarketDataField, UpdateTime) == 208 &&
                       offsetof(CKestoQrvcDepthMarketDataField, UpdateMillisec) == 220 &&
                       offsetof(CKestoQrvcDepthMarketDataField, BidPrice1) == 224 &&
                       offsetof(CKestoQrvcDepthMarketDataField, BidVolume1) == 232 &&
                       offsetof(CKestoQrvcDepthMarketDataField, AskPrice1) == 240 &&
                       offsetof(CKestoQrvcDepthMarketDataField, AskVolume1) == 248 &&
                       offsetof(CKestoQrvcDepthMarketDataField, BidPrice2) == 256 &&
                       offsetof(CKestoQrvcDepthMarketDataField, AskPrice3) == 304 &&
                       offsetof(CKestoQrvcDepthMarketDataField, BidPrice5) == 352 &&
                       offsetof(CKestoQrvcDepthMarketDataField, AskVolume5) == 376 &&
                       offsetof(CKestoQrvcDepthMarketDataField, AvgPrice) == 384 &&
                       offsetof(CKestoQrvcDepthMarketDataField, ActionDay) == 392,
                   "CKestoQrvcDepthMarketDataField layout");
