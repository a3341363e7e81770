#pragma once
// Reading an NLST listing: the server's bytes in, bare names out. No sockets
// here, so the rules can be tested and fuzzed on their own.
#include <QByteArray>
#include <QStringList>

namespace zelt {

// One name per line (LF or CRLF); a server that answers with paths gives
// their last part; empty lines are dropped. No name holds '/', CR or LF.
QStringList nomesDaListagem(const QByteArray& listagem);

}  // namespace zelt
