#include "init/LibraryInit.h"

#include "channelprotocol/StaticConnectReactor.h"
#include "event/Logger.h"
#include "multinetwork/MultiNetworkFactory.h"
#include "nopraapi/mavouserapi/QrvcDSApiHolder.h"
#include "platform/LineWriter.h"
#include "platform/Print.h"
#include "qrvfield/QrvFieldCatalogue.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "tcpnetwork/TcpNetworkFactory.h"
#include "udpnetwork/UdpNetworkFactory.h"

namespace dravo_vbn {

void InitLibrary() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    // Made before any thread of the library runs: a fork while another thread made it would leave the
    // child waiting for ever on a writer half made. The load starts no thread, the writer's neither.
    CLineWriter::Get().HoldThreadBack(true);
    // The field types come first: current types, the message map, then the older layouts.
    InitQrvFieldCatalogue();
    InitQrvcDSApiHolder();
    // The event monitor is constant-initialised and needs no step here.
    InitStaticConnectReactor();
    InstallStdLogger();
    // Sockets need no process-wide start-up, and the signal dispositions stay as the host process set
    // them: every send of the library passes MSG_NOSIGNAL, TLS included, and every line it prints is
    // written with SIGPIPE blocked on the printing thread.
    InitSslNetworkFactory();
    Print("CVbnRegister.....Init...\n");
    // Each factory joins the front of the chain, so the search runs multi, udp, tcp, ssl.
    InitTcpNetworkFactory();
    InitUdpNetworkFactory();
    InitMultiNetworkFactory();
    CLineWriter::Get().HoldThreadBack(false);
}

}  // namespace dravo_vbn
