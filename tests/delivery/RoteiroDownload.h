#pragma once
// Scripts of the scripted FTP server for downloads that break and resume,
// and a client logged in to one.
#include <QByteArray>
#include <QList>
#include <memory>

#include "ftp/FtpCliente.h"
#include "tests/ftp/ServidorRoteiro.h"

namespace zelt::teste {

// The remote file's time as MDTM gives it.
inline const QByteArray HoraRemota = "20260102030405";

// One attempt after SIZE: MDTM ("" = refused), PORT, REST when resuming, and
// RETR serving the bytes [de, ate) of `dados`; a transfer that stops short
// of the end ends with a lone 426, as a server reports a cut, unless `final_`
// says otherwise.
inline QList<Resposta> tentativa(const QByteArray& dados, qint64 de, qint64 ate,
                                 const QByteArray& hora = HoraRemota,
                                 const QByteArray& final_ = {}) {
    QList<Resposta> l;
    l << (hora.isEmpty() ? r("550 MDTM not available") : r(("213 " + hora).constData()));
    l << r("200 PORT ok");
    if (de > 0) l << r("350 Restarting");
    const bool inteira = ate >= dados.size();
    l << transferencia(dados.mid(de, ate - de), "150 Opening",
                       !final_.isEmpty() ? final_
                       : inteira         ? QByteArray("226 Transfer complete.\r\n")
                                 : QByteArray("426 Connection closed; transfer aborted.\r\n"));
    return l;
}

// A fresh session for a retry: the login and SIZE.
inline QList<Resposta> sessao(const QByteArray& dados) {
    return login() << r(("213 " + QByteArray::number(dados.size())).constData());
}

// A server playing `roteiro` (the login first) and `ftp` logged in to it as
// u/p, with the limits of `p`; the server records the session's commands.
inline std::unique_ptr<ServidorRoteiro> conectaAoRoteiro(FtpCliente& ftp,
                                                         const QList<Resposta>& roteiro,
                                                         FtpCliente::Parametros p = {}) {
    auto servidor = std::make_unique<ServidorRoteiro>(roteiro);
    p.host = QStringLiteral("127.0.0.1");
    p.porta = servidor->porta();
    p.usuario = QStringLiteral("u");
    p.senha = QStringLiteral("p");
    ftp.configura(p);
    ftp.conecta();
    return servidor;
}

}  // namespace zelt::teste
