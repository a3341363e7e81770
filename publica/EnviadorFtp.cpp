/*
 * Adapts FtpCliente to the publisher's Enviador interface. One session, configured and connected
 * at construction, serves every upload, rename and delete of a publication.
 */
#include "publica/EnviadorFtp.h"

#include <QFileInfo>

#include "delivery/Ftp.h"
#include "delivery/FtpCliente.h"
#include "local/Erro.h"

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
        // The callback holds progresso by reference, so it is cleared on both the normal and the
        // exception path before that reference can go out of scope. total is the file size read
        // before sending.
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
