#include "publisher/EnviadorFtp.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "delivery/Ftp.h"
#include "delivery/FtpCliente.h"
#include "platform/Erro.h"

namespace zelt::publica {

namespace {

// One FTP session for the whole publication.
class EnviadorFtp : public Enviador {
  public:
    explicit EnviadorFtp(const FtpCliente::Parametros& p) {
        ftp_.configura(p);
        ftp_.conecta();
    }

    void envia(const QString& local, const QString& remoto, const Progresso& progresso) override {
        const qint64 total = QFileInfo(local).size();
        ftp_.aoTrabalhar = [&progresso, total](qint64 n) {
            if (progresso) progresso(n, total);
        };
        try {
            ftp_.envia(local, remoto);
        } catch (...) {
            ftp_.aoTrabalhar = nullptr;
            throw;
        }
        ftp_.aoTrabalhar = nullptr;
    }
    void renomeia(const QString& de, const QString& para) override { ftp_.renomeia(de, para); }
    void apaga(const QString& remoto) override { ftp_.apaga(remoto); }
    qint64 tamanho(const QString& remoto) override { return ftp_.tamanho(remoto); }
    QByteArray baixa(const QString& remoto, qint64 limite) override {
        QTemporaryDir pasta;
        if (!pasta.isValid())
            throw Erro(QStringLiteral("não foi possível criar uma pasta temporária"));
        const QString local = pasta.filePath(QStringLiteral("lido"));
        // the client stops and deletes what went past the limit
        const FtpCliente::Parametros antes = ftp_.parametros();
        FtpCliente::Parametros limitado = antes;
        limitado.limiteDownloadBytes = qMax<qint64>(limite, 1);  // 0 would mean no limit
        ftp_.configura(limitado);
        try {
            ftp_.baixa(remoto, local, limite);
        } catch (...) {
            ftp_.configura(antes);
            throw;
        }
        ftp_.configura(antes);
        QFile f(local);
        if (!f.open(QIODevice::ReadOnly))
            throw Erro(QStringLiteral("não foi possível ler a cópia de ") + remoto);
        return f.read(limite + 1);
    }

  private:
    FtpCliente ftp_;
};

}  // namespace

std::unique_ptr<Enviador> criaEnviadorFtp(const Configuracao& cfg) {
    FtpCliente::Parametros p = parametrosFtp(cfg);
    // The vendor usually sits behind NAT too: passive unless the settings say.
    if (!cfg.tem(QStringLiteral("ftp"), QStringLiteral("mode"))) p.modo = FtpCliente::Modo::Passivo;
    return std::make_unique<EnviadorFtp>(p);
}

}  // namespace zelt::publica
