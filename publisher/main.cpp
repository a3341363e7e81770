// zeltpublica: the vendor's publishing command. Builds NAME.zip from a build
// folder, signs it, uploads both files and records the version on the
// control database.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <optional>

#include "platform/ArquivoComum.h"
#include "platform/Configuracao.h"
#include "platform/Erro.h"
#include "platform/SistemaReal.h"
#include "publisher/EnviadorFtp.h"
#include "publisher/Lancamento.h"
#include "publisher/Migracao.h"
#include "publisher/Publicacao.h"
#include "publisher/Terminal.h"
#include "signature/Minisign.h"

#include "report/Relatorio.h"

namespace {

using namespace zelt;
using namespace zelt::publica;

constexpr int Ok = 0, Falha = 1, Uso = 64;

const char* const TextoUso =
    "uso: zeltpublica [--ini ARQUIVO] [--dry-run [--out PASTA]] [--rollout P] [--force] NOME "
    "PASTA\n"
    "     zeltpublica [--ini ARQUIVO] rollout NOME P | pause NOME | withdraw NOME\n"
    "     zeltpublica [--ini ARQUIVO] migrate [--check]\n"
    "     zeltpublica [--ini ARQUIVO] --generate-key [--no-password] [ARQUIVO_DA_CHAVE]\n"
    "     zeltpublica [--ini ARQUIVO] report [opções do relatório]\n"
    "\n"
    "Publica o pacote NOME a partir de PASTA (que contém NOME.exe e os seus arquivos):\n"
    "cria NOME.zip, assina-o (NOME.zip.minisig), envia os dois ao FTP e registra a\n"
    "versão em Atualizados. --dry-run só cria e assina, na pasta de --out (padrão: a atual).\n"
    "--rollout P libera a versão para P% dos clientes (padrão 100); --force publica de novo\n"
    "o mesmo carimbo. rollout muda o percentual da versão publicada (e desfaz a pausa),\n"
    "pause a pausa, withdraw publica de novo a versão anterior e marca a atual retirada;\n"
    "migrate atualiza o esquema do banco de controle (--check só confere).\n"
    "Configurações: --ini, senão $ZELTPUBLICA_INI, senão zeltpublica.ini ao lado do programa.\n"
    "A senha da chave vem de $ZELTPUBLICA_KEY_PASSWORD ou é pedida no terminal.\n";

int erro(const QString& texto) {
    std::fprintf(stderr, "zeltpublica: %s\n", texto.toUtf8().constData());
    return Falha;
}

int uso(const QString& texto = {}) {
    if (!texto.isEmpty()) std::fprintf(stderr, "zeltpublica: %s\n", texto.toUtf8().constData());
    std::fputs(TextoUso, stderr);
    return Uso;
}

QString arquivoIni(const std::optional<QString>& ini) {
    if (ini) return *ini;
    const QString env = qEnvironmentVariable("ZELTPUBLICA_INI");
    if (!env.isEmpty()) return env;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/zeltpublica.ini");
}

// A relative secret_key is taken from the settings file's folder.
QString caminhoChave(const Configuracao& cfg) {
    const QString c =
        cfg.texto(QStringLiteral("security"), QStringLiteral("secret_key"), QString()).trimmed();
    if (c.isEmpty()) return {};
    return QFileInfo(c).isAbsolute() ? c : QFileInfo(cfg.arquivo()).absoluteDir().filePath(c);
}

void grava(const QString& caminho, const QByteArray& conteudo,
           QFileDevice::Permissions permissoes) {
    if (QFileInfo::exists(caminho))
        throw Erro(caminho + QStringLiteral(" já existe; não foi substituído"));
    QSaveFile f(caminho);
    if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(permissoes) ||
        f.write(conteudo) != conteudo.size() || !f.commit())
        throw Erro(QStringLiteral("não foi possível gravar ") + caminho);
}

int geraChave(const QString& secreta, bool semSenha) {
    const QString publica =
        (secreta.endsWith(QStringLiteral(".key")) ? secreta.chopped(4) : secreta) +
        QStringLiteral(".pub");
    if (QFileInfo::exists(secreta))
        return erro(secreta + QStringLiteral(" já existe; não foi substituído"));
    if (QFileInfo::exists(publica))
        return erro(publica + QStringLiteral(" já existe; não foi substituído"));
    const QByteArray senha =
        semSenha ? QByteArray() : senhaDaChave(QStringLiteral("Senha da nova chave"), true);
    if (!semSenha && senha.isEmpty())
        return erro(QStringLiteral("senha vazia; para uma chave sem senha use --no-password"));
    const assinatura::ParDeChaves par = assinatura::geraPar(senha);
    grava(secreta, par.arquivoSecreto, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    grava(publica, par.arquivoPublico,
          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
              QFileDevice::ReadOther);
    const assinatura::ChavePublica pub = par.secreta.publica();
    std::printf(
        "chave secreta  %s\nchave pública  %s\nid da chave    %s\n\n"
        "No zeltupdate.ini de cada cliente:\n[security]\npublic_key=%s\n",
        qPrintable(secreta), qPrintable(publica), qPrintable(assinatura::idHex(pub.id)),
        qPrintable(pub.linha()));
    return Ok;
}

assinatura::ChaveSecreta leChave(const Configuracao& cfg) {
    const QString caminho = caminhoChave(cfg);
    if (caminho.isEmpty())
        throw Erro(QStringLiteral("[security] secret_key não definido em ") + cfg.arquivo());
    // Named in the settings, so a link is followed; a FIFO or a folder there
    // is refused, never waited on.
    QByteArray conteudo;
    QString motivo;
    if (leArquivoComum(caminho, conteudo, motivo, Links::Segue) != Leitura::Lido)
        throw Erro(QStringLiteral("chave secreta ilegível: %1: %2").arg(caminho, motivo));
    const QByteArray senha =
        assinatura::secretaCifrada(conteudo)
            ? senhaDaChave(QStringLiteral("Senha da chave ") + QFileInfo(caminho).fileName(), false)
            : QByteArray();
    return assinatura::leSecreta(conteudo, senha);
}

void resumo(const Preparado& p, bool enviado) {
    std::printf("%s  %s bytes\n  versão      %s\n  chave       %s\n  assinatura  %s\n  %s\n",
                qPrintable(QFileInfo(p.arquivo).fileName()),
                qPrintable(QLocale::system().toString(p.tamanho)), qPrintable(p.versao),
                qPrintable(p.idChave), qPrintable(QFileInfo(p.assinatura).fileName()),
                enviado ? "enviado ao FTP e versão registrada em Atualizados"
                        : qPrintable(QStringLiteral("ensaio: nada enviado; arquivos em ") +
                                     QFileInfo(p.arquivo).absolutePath()));
}

// The commands on a published version and on the control database's schema.
int comandoDeControle(const QStringList& posicionais, const QString& caminhoIni, bool conferir) {
    const QString& comando = posicionais[0];
    const qsizetype esperados = comando == QLatin1String("rollout")   ? 3
                                : comando == QLatin1String("migrate") ? 1
                                                                      : 2;
    if (posicionais.size() != esperados || (conferir && comando != QLatin1String("migrate")))
        return uso();
    std::optional<int> percentual;
    if (comando == QLatin1String("rollout") && !(percentual = lePercentual(posicionais[2])))
        return uso(QStringLiteral("o percentual vai de 0 a 100: ") + posicionais[2]);
    if (esperados > 1) {
        if (const QString r = recusaNome(posicionais[1]); !r.isEmpty()) return erro(r);
    }
    if (!QFileInfo(caminhoIni).isFile())
        return erro(QStringLiteral("arquivo de configuração não encontrado: ") + caminhoIni);
    const Configuracao cfg = Configuracao::deArquivo(caminhoIni);
    mysql::Conexao con;
    conectaControle(con, cfg);
    auto diz = [](const QString& linha) { std::printf("%s\n", linha.toUtf8().constData()); };
    if (comando == QLatin1String("migrate")) return migra(con, conferir, diz);
    if (comando == QLatin1String("rollout")) diz(mudaPercentual(con, posicionais[1], *percentual));
    if (comando == QLatin1String("pause")) diz(pausa(con, posicionais[1]));
    return Ok;
}

bool ehComandoDeControle(const QString& a) {
    return a == QLatin1String("rollout") || a == QLatin1String("pause") ||
           a == QLatin1String("migrate");
}

int executa(const QStringList& args) {
    std::optional<QString> ini, saida, arquivoChave;
    bool ensaio = false, gerar = false, semSenha = false, forcar = false, conferir = false;
    std::optional<int> percentual;
    QStringList posicionais;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto valor = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == QLatin1String("--ini")) {
            if (!(ini = valor())) return uso(QStringLiteral("--ini pede um arquivo"));
        } else if (a == QLatin1String("--out")) {
            if (!(saida = valor())) return uso(QStringLiteral("--out pede uma pasta"));
        } else if (a == QLatin1String("--dry-run")) {
            ensaio = true;
        } else if (a == QLatin1String("--rollout")) {
            const std::optional<QString> p = valor();
            if (!p || !(percentual = lePercentual(*p)))
                return uso(QStringLiteral("--rollout pede um percentual de 0 a 100"));
        } else if (a == QLatin1String("--force")) {
            forcar = true;
        } else if (a == QLatin1String("--check")) {
            conferir = true;
        } else if (a == QLatin1String("--generate-key")) {
            gerar = true;
        } else if (a == QLatin1String("--no-password")) {
            semSenha = true;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            std::fputs(TextoUso, stdout);
            return Ok;
        } else if (a == QLatin1String("report") && posicionais.isEmpty() && !gerar) {
            const Configuracao cfg = Configuracao::deArquivo(arquivoIni(ini));
            QTextStream relatorio(stdout);
            QTextStream erros(stderr);
            relatorio.setEncoding(QStringConverter::Utf8);
            erros.setEncoding(QStringConverter::Utf8);
            return zelt::relatorio::executa(cfg, args.mid(i + 1), relatorio, erros);
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            return uso(QStringLiteral("opção desconhecida: ") + a);
        } else {
            posicionais << a;
        }
    }
    if (!posicionais.isEmpty() && ehComandoDeControle(posicionais[0]) && !gerar) {
        if (ensaio || saida || semSenha || percentual || forcar) return uso();
        return comandoDeControle(posicionais, arquivoIni(ini), conferir);
    }
    if (conferir) return uso(QStringLiteral("--check só vale para migrate"));
    // A password never comes from the command line.
    if (gerar) {
        if (posicionais.size() > 1 || ensaio || saida || percentual || forcar) return uso();
        QString chave = posicionais.value(0);
        if (chave.isEmpty()) chave = caminhoChave(Configuracao::deArquivo(arquivoIni(ini)));
        if (chave.isEmpty()) chave = QStringLiteral("zeltpublica.key");
        return geraChave(chave, semSenha);
    }
    if (posicionais.size() != 2 || semSenha || (saida && !ensaio)) return uso();
    const QString nome = posicionais[0], pasta = posicionais[1];
    if (nome.contains(QLatin1Char('/')) || nome.isEmpty())
        return uso(QStringLiteral("nome de pacote inválido: ") + nome);
    if (const QString r = recusaNome(nome); !r.isEmpty()) return erro(r);

    const QString caminhoIni = arquivoIni(ini);
    if (!QFileInfo(caminhoIni).isFile())
        return erro(QStringLiteral("arquivo de configuração não encontrado: ") + caminhoIni);
    const Configuracao cfg = Configuracao::deArquivo(caminhoIni);
    const assinatura::ChaveSecreta chave = leChave(cfg);
    const QString pastaPrograma = QCoreApplication::applicationDirPath() + QLatin1Char('/');

    if (ensaio) {
        const Preparado p =
            prepara(nome, pasta, saida.value_or(QDir::currentPath()), chave, pastaPrograma);
        resumo(p, false);
        return Ok;
    }
    QTemporaryDir trabalho;
    if (!trabalho.isValid())
        return erro(QStringLiteral("não foi possível criar uma pasta temporária"));
    const Preparado p = prepara(nome, pasta, trabalho.path(), chave, pastaPrograma);
    // Refused publications stop here, before anything goes up.
    LiberacaoPendente liberacao(p, cfg, {percentual.value_or(100), forcar});
    PausaReal pausa;
    BarraProgresso barra(stderr, QFileInfo(p.arquivo).fileName());
    std::unique_ptr<Enviador> enviador = criaEnviadorFtp(cfg, pausa, [&barra](const QString& l) {
        barra.termina();
        std::fprintf(stderr, "%s\n", l.toUtf8().constData());
    });
    try {
        publicaERegistra(p, *enviador, cfg,
                         [&](qint64 feito, qint64 total) { barra.atualiza(feito, total); });
    } catch (...) {
        barra.termina();
        throw;
    }
    barra.termina();
    liberacao.confirma();
    resumo(p, true);
    std::printf("  liberada    %s\n", qPrintable(liberacao.texto()));
    return Ok;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zeltpublica"));
    try {
        return executa(QCoreApplication::arguments().mid(1));
    } catch (const std::exception& e) {
        return erro(mensagemDe(e));
    }
}
