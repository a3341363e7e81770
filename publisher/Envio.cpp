#include "publisher/Envio.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "platform/Erro.h"

namespace zelt::publica {

QString nomeTemporario(const QString& remoto) { return remoto + QStringLiteral(".part"); }

void enviaPar(Enviador& enviador, const QString& local, const QString& remoto,
              const QString& localAssinatura, const Enviador::Progresso& progresso) {
    const QString zip = remoto;
    const QString sig = remoto + QStringLiteral(".minisig");
    const QString zipTemp = nomeTemporario(zip), sigTemp = nomeTemporario(sig);
    auto limpa = [&](const QStringList& nomes) {
        for (const QString& n : nomes) {
            try {
                enviador.apaga(n);
            } catch (const std::exception&) {
                // never there, or the server refuses: the error that matters is the first one
            }
        }
    };
    auto passo = [](const QString& oque, const std::exception& e) {
        return Erro(oque + QStringLiteral(": ") + mensagemDe(e));
    };
    try {
        enviador.envia(local, zipTemp, progresso);
    } catch (const std::exception& e) {
        limpa({zipTemp});
        throw passo(QStringLiteral("envio de ") + zip + QStringLiteral(" falhou"), e);
    }
    try {
        enviador.envia(localAssinatura, sigTemp, {});
    } catch (const std::exception& e) {
        limpa({zipTemp, sigTemp});
        throw passo(QStringLiteral("envio de ") + sig + QStringLiteral(" falhou"), e);
    }
    // A server may answer 250 to RNTO and rename nothing: each final name is
    // checked before the next step, the archive before its signature goes up
    // beside it. The signature is small enough to be read back whole.
    auto confere = [&](const QString& nomeRemoto, const QString& arquivoLocal, bool leDeVolta,
                       const QStringList& restos) {
        QString falta;
        try {
            const qint64 esperado = QFileInfo(arquivoLocal).size();
            const qint64 informado = enviador.tamanho(nomeRemoto);
            if (informado < 0)
                falta = QStringLiteral("o servidor não informou o tamanho");
            else if (informado != esperado)
                falta = QStringLiteral("o servidor informa %1 bytes, foram enviados %2")
                            .arg(informado)
                            .arg(esperado);
            else if (leDeVolta) {
                QFile f(arquivoLocal);
                if (!f.open(QIODevice::ReadOnly))
                    throw Erro(QStringLiteral("não foi possível ler ") + arquivoLocal);
                if (enviador.baixa(nomeRemoto, esperado) != f.readAll())
                    falta = QStringLiteral("o conteúdo lido de volta difere do enviado");
            }
        } catch (const std::exception& e) {
            falta = mensagemDe(e);
        }
        if (falta.isEmpty()) return;
        limpa(restos);
        throw Erro(QStringLiteral("conferência de %1 no servidor depois de renomear falhou: %2")
                       .arg(nomeRemoto, falta));
    };
    try {
        enviador.renomeia(zipTemp, zip);
    } catch (const std::exception& e) {
        limpa({zipTemp, sigTemp});
        throw passo(QStringLiteral("renomear ") + zipTemp +
                        QStringLiteral(" falhou; o pacote publicado não mudou"),
                    e);
    }
    confere(zip, local, false, {zipTemp, sigTemp});
    try {
        enviador.renomeia(sigTemp, sig);
    } catch (const std::exception& e) {
        limpa({sigTemp});
        throw passo(
            QStringLiteral("renomear ") + sigTemp +
                QStringLiteral(" falhou; o arquivo novo está no servidor sem a sua assinatura, "
                               "publique de novo"),
            e);
    }
    confere(sig, localAssinatura, true, {zipTemp, sigTemp});
}

}  // namespace zelt::publica
