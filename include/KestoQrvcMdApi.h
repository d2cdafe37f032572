// The market-data interface of the library: the API object an application drives and the callback
// interface it implements to receive replies, connection events and depth market data.
#pragma once

#include "KestoQrvcMdApiStruct.h"

#define KESTO_MD_API __attribute__((visibility("default")))

// Implemented by the application. Every operation is called on the API object's own thread, one at a
// time; record pointers may be null (a reply without that record) and are valid only during the call, so
// the application copies what it keeps. The order of the operations is part of the binary interface.
// The API's thread holds a lock of its own around each of these calls. No operation the application calls
// on the API object from another thread waits for that lock or for the callback in progress, except
// Release, which waits for the callback to return, and Join, which waits for the thread to end. So a
// callback may take the application's own locks while other threads of the application hold them and call
// any other operation, of this object or of another. Inside a callback the application may:
// - make requests (SubscribeMarketData, ReqUserLogin, ...): they return -1 when no connection is up, as
//   in OnFrontDisconnected, where the connection is already gone;
// - call Join: it returns 1 at once, since the API's thread cannot wait for itself, and changes nothing;
// - not call Release: that stops the process (a misuse, not a result).
// An exception must not leave a callback: the library does not catch it, and it ends the process.
class CKestoQrvcMdSpi {
public:
    // A connection to a front is up; log in from here, and subscribe again once logged in: every
    // connection starts without a login and without subscriptions, and the library restores neither.
    virtual void OnFrontConnected() {}
    // The connection is lost, for reason:
    // - 0x1001 the front closed the connection, or reading from it failed;
    // - 0x1002 writing to it failed;
    // - 0x2001 nothing came from the front within the heartbeat timeout (10 s);
    // - 0x2002 the heartbeat could not be sent;
    // - 0x2003 the front sent bytes that are no link-layer package;
    // - 0xA001 the front sent a malformed package, or a market-data package out of sequence.
    // The library connects again by itself: 5 s after the loss it starts a pass over the registered fronts,
    // in the order they were registered, begun at a randomly chosen one and wrapping round, and repeats the
    // pass every 5 s until a front answers (each connect waits up to 5 s). With a name server registered,
    // passes that ask it alternate with passes over the fronts it handed out.
    virtual void OnFrontDisconnected(int /*reason*/) {}
    // Nothing was received for timeLapse seconds: called once more than half the heartbeat timeout has
    // passed in silence (with the 10 s timeout, after 6 s), again each time as long passes once more, until
    // the timeout ends the connection (0x2001 above).
    virtual void OnHeartBeatWarning(int /*timeLapse*/) {}
    virtual void OnRspUserLogin(CKestoQrvcRspUserLoginField* /*rspUserLogin*/,
                                CKestoQrvcRspInfoField* /*rspInfo*/, int /*requestID*/, bool /*isLast*/) {}
    virtual void OnRspUserLogout(CKestoQrvcUserLogoutField* /*userLogout*/,
                                 CKestoQrvcRspInfoField* /*rspInfo*/, int /*requestID*/, bool /*isLast*/) {}
    // A request the front could not answer otherwise.
    virtual void OnRspError(CKestoQrvcRspInfoField* /*rspInfo*/, int /*requestID*/, bool /*isLast*/) {}
    // requestID is 0 in the replies to SubscribeMarketData and UnSubscribeMarketData, which take none.
    virtual void OnRspSubMarketData(CKestoQrvcSpecificInstrumentField* /*specificInstrument*/,
                                    CKestoQrvcRspInfoField* /*rspInfo*/, int /*requestID*/, bool /*isLast*/) {
    }
    virtual void OnRspUnSubMarketData(CKestoQrvcSpecificInstrumentField* /*specificInstrument*/,
                                      CKestoQrvcRspInfoField* /*rspInfo*/, int /*requestID*/,
                                      bool /*isLast*/) {}
    // Never called: they keep the places of reserved replies.
    virtual void OnRspSubscribeReserved(CKestoQrvcSpecificInstrumentField* /*specificInstrument*/,
                                        CKestoQrvcRspInfoField* /*rspInfo*/, int /*requestID*/,
                                        bool /*isLast*/) {}
    virtual void OnRspUnSubscribeReserved(CKestoQrvcSpecificInstrumentField* /*specificInstrument*/,
                                          CKestoQrvcRspInfoField* /*rspInfo*/, int /*requestID*/,
                                          bool /*isLast*/) {}
    virtual void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField* /*depthMarketData*/) {}

protected:
    // The library never owns or deletes the callback object.
    ~CKestoQrvcMdSpi() {}
};

// The API object. Made by CreateQrvcMdApi and ended by Release, never deleted. Request results: 0 queued;
// -1 no connection, or the request queue is full, or the password could not be converted; -2 too many
// unfinished requests; -3 the per-second request limit is reached; -4 a required supervision certificate is
// missing. The order of the operations is part of the binary interface. Loading the library and running
// its objects leave the process's signal dispositions as they were: no socket of the library and no line
// it prints raises SIGPIPE, so the application need not ignore it (a line no reader takes is dropped).
// The library's threads block every signal but those of their own faults, so a signal sent to the process
// reaches the application's threads, and one the application blocks waits for its sigwait. No socket or
// file the library opens is 0, 1 or 2, and each is close-on-exec. The char* arguments (addresses, user
// information, instrument ids) are read during the call only: the library never changes them and keeps no
// pointer to them. What the library has to tell the application beyond results and callbacks it prints as
// a line on standard output (three lines of trouble with its wake-up pipe or a multicast interface go to
// standard error), whole. A line the stream takes whole at once (a file on a local file system, a socket
// with room, a pipe or terminal with room through a non-blocking description of the library's own, a pipe
// of another user through a write that cannot wait, where the kernel has one) is written by the thread that
// prints it: it is there when the call returns, before an abort, a kill or a daemon() too, and in order with
// that thread's own writes. Only a line the stream would make wait (a full pipe, a paused terminal, a stream
// socket without room) or one for a stream written only from the library's thread (a file on a network file
// system, a terminal of another user), and the lines after it, are kept, up to 64 KiB of lines, for the
// library's "print" thread, started the first time a line waits, which writes them whole when the stream
// takes them: those come after the printing thread's later writes, and an abort, _exit or kill loses those it
// had not written. Learning what a file is asks its file system, which on a network file system waits for its
// server. Past the bound lines are given up and counted, and the count is said in a line ahead of the next
// one that goes out, or at exit or a stop where the stream takes it then. A longer line is still written
// when it is the only one waiting. Where no thread can be started, a line that has to wait is written by
// the thread that prints it. Exit and a stop write the lines kept that the stream takes, waiting at most
// half a second for a stalled stream. While standard output is closed the lines are given up, never
// written into a file or connection of the library's own; a file the application opens meanwhile takes
// descriptor 1, and so the lines, as in any program. The application's own standard output is left as it
// set it.
// Text arguments are char*, not const char*, as applications built against the interface declare them; the
// library never changes the text. A string literal is therefore passed as a copy in a char array
// (char front[] = "tcp://..."), since C++11 and later do not take a literal as char*.
class KESTO_MD_API CKestoQrvcMdApi {
public:
    // flowPath: the directory (created when missing) for the files the API keeps between runs; empty for
    // the working directory. Leading blanks are no part of it; '\\', '/' and '$' all separate its levels,
    // and the last level is a directory whether or not a separator ends it. Several objects, in one process
    // or in several, may share one flow path: each saves the resume file whole, so their saves do not mix. A
    // file there that cannot be written (a read-only folder, a full disk) is said once per cause while the
    // outage lasts (the resume file once, however many objects save it), with the file and the system's
    // reason, in a line on standard output; one that is there
    // but cannot be read is said once and kept until a login brings a trading day to keep. The two flags are
    // accepted for compatibility and have no effect. Null when the object cannot be allocated. Stops the
    // process at once (a misuse, not a result), saying why: a null flowPath, or one whose directories cannot
    // be created (a level that is a file, or anything else but a directory, among them).
    // The resume file, "MduserApiresume.con" under the flow path, keeps the trading day between runs in one
    // line: version, trading day, data centre ("1,20261215,1"). It is read here and, when missing, written
    // at once as "1,,0" (a login's day that comes while that is still being written is written in its
    // place); a login that brings another day or data centre writes it again. The flow path must
    // therefore be writable by the user the process runs as. The file is saved by the library's "resume"
    // thread, which the process's first object starts and which then serves every object, so that no call
    // and no callback waits for the disk; the object's own thread starts at Init. Release waits about a
    // second at most for the object's last save, which is still made afterwards while the process lives. Exit
    // (return from main, or exit from any thread, a callback included) and a stop try a failed save once
    // more at once and wait about two seconds at most (one whole save where each of its two syncs, the
    // file's and the folder's, takes near a second) for every save still pending, and then start no other;
    // they say in a line on standard output each file whose last day may not be on disk, and whether its save
    // was still being written (the file then holds its new line or the one before), had only its folder's
    // sync fail (its new line, which a power cut may still undo) or had failed or not begun (an earlier
    // line), each line whole; where the file was missing when the object was made and the process put none
    // there, the line says so, and the folder may hold no resume file. _exit and a kill wait for nothing. A
    // save that fails is said (once per cause, as above) and made again, after a quarter of a second and
    // then at a growing interval of at most two seconds, while the process lives, the object released or
    // not. The empty record of a new or unusable file goes into place only where the file is still missing
    // or unusable at that moment, also where it is made again after a failure: it never replaces a day
    // another object or another process on the flow path saved or asked to save, and an object whose empty
    // record gave way to such a day takes that day. A file beside the resume file is removed only when it
    // is what a save of the library's killed half-way left ("MduserApiresume.con.kesto-save." and two
    // numbers); a copy of the user's, dated or numbered, is kept.
    static CKestoQrvcMdApi* CreateQrvcMdApi(const char* flowPath, bool isUsingUdp, bool isMulticast);

    CKestoQrvcMdApi();
    CKestoQrvcMdApi(const CKestoQrvcMdApi&);
    // Copies nothing: the object is only an interface.
    CKestoQrvcMdApi& operator=(const CKestoQrvcMdApi&);

    // Stops the API's thread, closes its connections and ends the object; no callback follows. Returns
    // within about a second plus the callback in progress: nothing more of what was received is
    // delivered, and a connect under way is given up. Not to be called from a callback, where it stops
    // the process. Release waits for the callback in progress, so it must not be called while holding a
    // lock that a callback takes, nor while a callback waits for the calling thread in any other way (a
    // full queue that only that thread drains): the two would wait for each other for ever. No other call on
    // the object may run while Release runs or after it: the object is gone. The one exception is Join: an
    // application may wait in Join (in main, say) until another of its threads calls Release; Join then
    // returns 0, and Release ends the object only once Join has returned. A connection Release ends is
    // shut down, so the front sees the end even where a forked child still holds a copy of its descriptor.
    // An object belongs to the process that made it. In a child made by fork (or that child's children)
    // every call returns at once, waits for nothing the parent's threads held and touches nothing the
    // parent still uses: SubscribeMarketData, UnSubscribeMarketData, ReqUserLogin and ReqUserLogout return
    // -1, SubscribeReserved and UnSubscribeReserved 0; GetTradingDay returns an empty text; Init,
    // RegisterFront, RegisterNameServer, RegisterReserved and RegisterSpi do nothing; Join returns 1 and
    // Release returns, leaving the object to the parent. The child's copies of its descriptors close when
    // the child execs or ends. No callback comes in a child. A child made by fork inside a callback runs
    // on the copy of the API's thread: it should do its work there and exec or _exit; when it returns from
    // the callback instead, that thread ends on the spot, touching nothing of the parent's object, and a
    // child with no other thread then ends with status 0, running no exit handler and flushing no stream
    // (what it buffered is lost). A fork waits for the calls into OpenSSL under way (the password helpers'
    // among them), up to five seconds; a password helper called later during the fork waits for it half a
    // second at most, and one called on the forking thread (in a fork handler) not at all, so that a fork is
    // held up about a second at most beyond those five. A fork once exit has begun waits for nothing. A
    // child's own objects, made after the fork, work as anywhere else, except in a child forked while
    // another thread was still inside OpenSSL at the end of that wait (a key generation, say) or in a helper
    // that went in beside the fork: there every TLS object fails to connect, and its line says why. A
    // process may exit, or return from main, with objects still running, and may unload the library under
    // them: it then stays loaded. Exit stops the callbacks of every running object before it destroys the
    // statics the application made before the process's first Init: none begins from then on, and exit
    // waits for the one under way (not for the one exit was called from) up to four seconds, as long as a
    // slow callback may take (a flush, a database write). A callback still under way then (one that waits
    // for the thread that exits, which a callback should not do), or an object's thread still in a name
    // look-up, is given up within that bound and about a second more: exit says so in a line on
    // standard output naming the object's flow path and goes on; no callback of that object begins, a
    // thread that comes back from the callback or the look-up stays there, touching nothing more, until
    // the process ends, and Release of such an object returns at once. The process then ends only where
    // what the callback waits on outlives exit: a callback waiting on a static mutex or condition variable
    // of the application's makes that object's destructor wait for it for good. Exit also waits for the
    // application's threads inside a password helper, up to about ten seconds. A thread at work in the
    // library's own code (a handshake, say) is waited for longer, up to about ten seconds more, since the
    // application's clean-up after exit may take down the TLS library under it; only a hang lasts that
    // long, and exit then goes on with a line as well. All these waits end within fourteen seconds of the
    // exit's start, also where the application's exit handler cleans OpenSSL up before the library's or
    // after them: a thread given up is not waited for again. (On a kernel without membarrier, before
    // Linux 4.3, exit cannot tell the two apart and waits for every thread as for one at work.) What exit may
    // still destroy under a callback that runs or has just run: the statics made after that first Init (a
    // function's static first reached later among them) and the exiting thread's thread_local objects,
    // which exit destroys first; a callback object, and what callbacks use, should be neither. When threads
    // call exit while one of them is in the library's exit work (stopping the objects), one runs the exit and
    // the process ends with its status; up to two others wait in the library's exit handlers until the
    // process ends. A thread that calls exit once the first has passed the library's handlers walks the C
    // library's list beside it, which this C library does not make safe: end a process from one thread. The
    // library's exit handlers are a fixed few, however many objects the process makes.
    virtual void Release() = 0;
    // Starts the API's thread, which connects to the registered fronts and reconnects when a connection is
    // lost. A second call has no effect. When the system refuses the thread (too many threads, too little
    // address space for its stack), Init says so with the system's reason in a line on standard output,
    // and returns: nothing connects and no callback comes; Join returns 1 and Release ends the object as
    // usual.
    virtual void Init() = 0;
    // Waits for the API's thread to end: 0 once it ended, 1 when none was started or the wait failed.
    // The thread ends only in Release, which another thread may call while this one waits (see Release),
    // or at exit, which stops it (see Release) and then lets Join return 0 while the process exits.
    // From a callback: 1 at once, changing nothing.
    virtual int Join() = 0;
    // The last eight-digit trading day (YYYYMMDD) a successful login gave; a login whose reply names a day
    // of any other form keeps the one before, and says so once in a line on standard output. Kept
    // between runs under the flow path, so before the first login it is the day the last run kept, or
    // empty. The text belongs to this object and stays valid and unchanged as long as the object lives,
    // whichever thread asked and whatever logins follow; a later call after a new trading day returns
    // another text.
    virtual const char* GetTradingDay() = 0;
    // frontAddress: "tcp://a.b.c.d:port" (or "ssl://", "udp://"); each call adds one front to try. The host
    // is a dotted IPv4 address: host names are not looked up, and a front named by one never connects (a
    // line on standard output says so). An IPv6 front is given by its address without brackets, the port
    // after the last ':' ("tcp://::1:30011"); an address with three or more ':' is read in this form.
    // A malformed address stops the process (a misuse, not a result):
    // - at once, in this call: a null or empty address, or one whose channel name is not followed by "://";
    // - when the address is first used, on the API's thread after Init: a channel name other than "tcp",
    //   "ssl", "udp" and "multi", or a "tcp" or "ssl" address without a port (this call prints
    //   "Invalid port" for it at once, and the process stops at the first connect).
    virtual void RegisterFront(char* frontAddress) = 0;
    // A name server that hands out front addresses, with the user information it is asked with. Its
    // address is checked, and stops the process, as RegisterFront's is: at once, or at the first connect to
    // it on the API's thread. Addresses the name server hands out are checked as they arrive and bad ones
    // skipped; they never stop the process.
    // userInfo: at most 32738 bytes, which makes the longest request a name server is asked with (32768
    // bytes). A longer one registers nothing (neither the name server nor the user information; what was
    // registered before stays) and says so once, with the limit, in a line on standard output.
    virtual void RegisterNameServer(char* nameServerAddress, char* userInfo) = 0;
    // No effect.
    virtual void RegisterReserved(char* reserved) = 0;
    // Null stops the callbacks.
    virtual void RegisterSpi(CKestoQrvcMdSpi* spi) = 0;
    // instrumentIDs: count ids, count at least 1, each of at most 40 characters. A call queues its whole
    // request for the front, or nothing: 0 queued; -1 the arguments are refused (a null array, a count of 0
    // or below, a null id, or an id longer than 40 characters, which the front would take for another
    // instrument), no connection is up (subscribe once logged in), or the request queue has no room for
    // every package of the request; -2 or -3 as for any request.
    // The request takes one package per 88 instruments, and a subscription one more; the queue holds at
    // most 10000 packages not yet sent, so one call subscribes at most 879912 instruments and unsubscribes
    // at most 880000. A request the queue cannot take is refused before it is built.
    virtual int SubscribeMarketData(char* instrumentIDs[], int count) = 0;
    virtual int UnSubscribeMarketData(char* instrumentIDs[], int count) = 0;
    // Return 0 and have no effect.
    virtual int SubscribeReserved(char* instrumentIDs[], int count) = 0;
    virtual int UnSubscribeReserved(char* instrumentIDs[], int count) = 0;
    // Sends the login record, its password in the converted form the front reads. Returns -1 at once, with
    // nothing sent, nothing printed and no callback, for a null record and for a UserID or Password the
    // conversion refuses: an empty UserID (its characters are not checked, and its member holds at most 16);
    // a Password that is empty, longer than 30 characters, or holds a character outside '!' to '~' (a blank,
    // a tab or another control character, any byte above 126 such as those of a non-ASCII character).
    // Every password is refused too while the deployment's password scheme is unusable (a line on standard
    // output said why). Otherwise as any request.
    virtual int ReqUserLogin(CKestoQrvcReqUserLoginField* reqUserLogin, int requestID) = 0;
    virtual int ReqUserLogout(CKestoQrvcUserLogoutField* userLogout, int requestID) = 0;

protected:
    // Only Release ends the object.
    ~CKestoQrvcMdApi();
};
