#include "local/undm.h"

#include <QStringDecoder>

#include "platform/ArquivoComum.h"
#include "platform/Erro.h"

namespace zelt {

bool lePrimeiraLinha(const QString& arquivo, QString& linha) {
    // Read before the signal watcher: a FIFO must not hang us, and a link is
    // not followed (these files sit in the program folder, as the settings).
    QByteArray dados;
    QString motivo;
    switch (leArquivoComum(arquivo, dados, motivo, Links::Recusa)) {
        case Leitura::Ausente:
            return false;
        case Leitura::Falhou:
            // a file that is there but cannot be read is an error, not a missing file
            throw Erro(QStringLiteral("Cannot open file \"%1\". %2").arg(arquivo, motivo));
        case Leitura::Lido:
            break;
    }
    linha = primeiraLinha(dados);
    return true;
}

QString primeiraLinha(QByteArray dados) {
    const auto fim = dados.indexOf('\n');
    const auto cr = dados.indexOf('\r');
    qsizetype corte = fim;
    if (cr >= 0 && (corte < 0 || cr < corte)) corte = cr;
    if (corte >= 0) dados.truncate(corte);
    // Files written on the shop's machines may be UTF-8 or Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString texto = utf8.decode(dados);
    if (utf8.hasError()) texto = QString::fromLatin1(dados);
    return texto;
}

Tdm::Tdm(Ambiente& amb, const Configuracao& cfg)
    : tran(con),
      qrempresa(con),
      amb_(amb),
      senhaPadrao_(cfg.texto(QStringLiteral("local"), QStringLiteral("default_password"),
                             QStringLiteral("fennelbox"))) {
    con.setTransacaoPadrao(&tran);
    qrempresa.setSQL(QStringLiteral("SELECT * FROM EMPRESA "));
}

void Tdm::DataModuleCreate(const std::function<void()>& fechaControle) {
    if (fechaControle) fechaControle();
    con.Disconnect();

    try {
        QString linha;
        if (!lePrimeiraLinha(QStringLiteral("host.txt"), linha)) return;
        con.setDatabaseName(linha);
        if (lePrimeiraLinha(QStringLiteral("server.txt"), linha)) con.setServer(linha);
        con.setUsername(QStringLiteral("SYSDBA"));
        if (lePrimeiraLinha(QStringLiteral("firebird.txt"), linha))
            con.setPassword(linha);
        else
            con.setPassword(senhaPadrao_);
        con.Connect();
    } catch (const std::exception& e) {
        // The application's handler is not installed yet: the standard box.
        QString texto = mensagemDe(e);
        if (!texto.endsWith(QLatin1Char('.'))) texto += QLatin1Char('.');
        amb_.mensagens->erroPadrao(texto);
    }
}

CampoEmpresa Tdm::campoEmpresa() {
    return [this](const QString& coluna) { return qrempresa.asString(coluna); };
}

}  // namespace zelt
