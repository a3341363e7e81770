#include "publisher/EnviadorFtp.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <utility>

#include "control/Controle.h"
#include "ftp/FtpCliente.h"
#include "ftp/ParametrosFtp.h"
#include "platform/Erro.h"

namespace zelt::publica {

namespace {

// One FTP session for the whole publication.
class EnviadorFtp : public Enviador {
  public:
    EnviadorFtp(const FtpCliente::Parametros& p, NovasTentativas tentativas, Pausa& pausa,
                std::function<void(const QString&)> aviso)
        : tentativas_(tentativas), pausa_(pausa), aviso_(std::move(aviso)) {
        ftp_.configura(p);
        ftp_.conecta();
    }

    void envia(const QString& local, const QString& remoto, const Progresso& progresso) override {
        const qint64 total = QFileInfo(local).size();
        ftp_.aoTrabalhar = [&progresso, total](qint64 n) {
            if (progresso) progresso(n, total);
        };
        try {
            enviaTentando(local, remoto);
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
        baixaPara(remoto, local, limite);
        QFile f(local);
        if (!f.open(QIODevice::ReadOnly))
            throw Erro(QStringLiteral("não foi possível ler a cópia de ") + remoto);
        return f.read(limite + 1);
    }
    void baixaPara(const QString& remoto, const QString& local, qint64 limite) override {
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
    }
    void criaPasta(const QString& remoto) override {
        // A refused MKD is fine when the folder is there: it lists.
        if (!ftp_.criaPasta(remoto)) ftp_.lista(remoto, LimiteListagem);
    }
    QStringList lista(const QString& pasta) override { return ftp_.lista(pasta, LimiteListagem); }

  private:
    // The same temporary name takes the whole file again: the server's copy
    // of a broken upload is not trusted to be a prefix of ours.
    void enviaTentando(const QString& local, const QString& remoto) {
        for (int tentativa = 0;; ++tentativa) {
            bool transferiu = false;
            try {
                if (tentativa > 0) ftp_.conecta();
                transferiu = true;
                ftp_.envia(local, remoto);
                return;
            } catch (const std::exception&) {
                if (!tentativas_.seguem(tentativa, transferiu, ftp_.ultimaTransferencia())) throw;
            }
            const int n = tentativa + 1;
            if (aviso_) aviso_(tentativas_.aviso(n));
            if (!pausa_.aguarda(tentativas_.esperaAntes(n)))
                throw Erro(QStringLiteral("envio interrompido"));
        }
    }

    FtpCliente ftp_;
    NovasTentativas tentativas_;
    Pausa& pausa_;
    std::function<void(const QString&)> aviso_;
};

}  // namespace

std::unique_ptr<Enviador> criaEnviadorFtp(const Configuracao& cfg, Pausa& pausa,
                                          std::function<void(const QString&)> aviso) {
    // The same server as the updater's: the control service's host.
    FtpCliente::Parametros p = parametrosFtp(cfg, hostControle(cfg));
    // The vendor usually sits behind NAT too: passive unless the settings say.
    if (!cfg.tem(QStringLiteral("ftp"), QStringLiteral("mode"))) p.modo = FtpCliente::Modo::Passivo;
    return std::make_unique<EnviadorFtp>(p, novasTentativasFtp(cfg), pausa, std::move(aviso));
}

}  // namespace zelt::publica
