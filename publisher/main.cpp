// zeltpublica: the vendor's publishing command. Builds NAME.zip from a build
// folder, signs it, uploads both files and records the version on the
// control database.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/ArquivoComum.h"
#include "platform/Configuracao.h"
#include "platform/Erro.h"
#include "platform/SistemaReal.h"
#include "publisher/EnviadorFtp.h"
#include "publisher/EnviadorPasta.h"
#include "publisher/Historico.h"
#include "publisher/Lancamento.h"
#include "publisher/Migracao.h"
#include "publisher/Publicacao.h"
#include "publisher/Retirada.h"
#include "publisher/Terminal.h"
#include "signature/Minisign.h"

#include "report/Relatorio.h"

namespace {

using namespace zelt;
using namespace zelt::publica;

constexpr int Ok = 0, Falha = 1, Uso = 64;

const char* const TextoUso =
    "uso: zeltpublica [--ini ARQUIVO] [--no-delta] [--dry-run [--out PASTA] [--history PASTA]]\n"
    "                 [--rollout P] [--force] NOME PASTA\n"
    "     zeltpublica [--ini ARQUIVO] rollout NOME P | pause NOME | withdraw NOME\n"
    "     zeltpublica [--ini ARQUIVO] migrate [--check]\n"
    "     zeltpublica [--ini ARQUIVO] --generate-key [--no-password] [ARQUIVO_DA_CHAVE]\n"
    "     zeltpublica [--ini ARQUIVO] report [opções do relatório]\n"
    "\n"
    "Publica o pacote NOME a partir de PASTA (que contém NOME.exe e os seus arquivos):\n"
    "cria NOME.zip, assina-o (NOME.zip.minisig), envia os dois ao FTP, guarda uma cópia no\n"
    "histórico (historico/NOME/VERSÃO.zip; ficam as últimas [publish] keep_versions, padrão 5),\n"
    "cria e envia os deltas NOME.VERSÃO.delta de cada versão do histórico para a nova e\n"
    "registra a versão em Atualizados. --no-delta: sem deltas (o histórico é mantido).\n"
    "--dry-run só cria e assina, na pasta de --out (padrão: a atual); com --history, os\n"
    "deltas também, das versões que essa pasta tem (arrumada como historico/NOME/).\n"
    "--rollout P libera a versão para P% dos clientes (padrão 100); --force publica de novo\n"
    "o mesmo carimbo. rollout muda o percentual da versão publicada (e desfaz a pausa),\n"
    "pause a pausa, withdraw publica de novo a versão anterior do histórico e marca a atual\n"
    "retirada; migrate atualiza o esquema do banco de controle (--check só confere).\n"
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

void resumo(const Preparado& p, bool enviado, const Publicado& r) {
    const QLocale local = QLocale::system();
    std::printf("%s  %s bytes\n  versão      %s\n  chave       %s\n  assinatura  %s\n",
                qPrintable(QFileInfo(p.arquivo).fileName()), qPrintable(local.toString(p.tamanho)),
                qPrintable(p.versao), qPrintable(p.idChave),
                qPrintable(QFileInfo(p.assinatura).fileName()));
    for (const DeltaFeito& d : r.deltas.feitos) {
        const QString tamanho = local.toString(d.tamanho);
        if (d.publicavel)
            std::printf(
                "  delta de %s  %s bytes  (%s %% do pacote)\n", qPrintable(d.de),
                qPrintable(tamanho),
                qPrintable(local.toString(
                    100.0 * double(d.tamanho) / double(std::max<qint64>(p.tamanho, 1)), 'f', 1)));
        else
            std::printf("  delta de %s  %s bytes  não publicado: não é menor que o pacote\n",
                        qPrintable(d.de), qPrintable(tamanho));
    }
    std::printf("  %s\n", enviado
                              ? "enviado ao FTP e versão registrada em Atualizados"
                              : qPrintable(QStringLiteral("ensaio: nada enviado; arquivos em ") +
                                           QFileInfo(p.arquivo).absolutePath()));
    for (const QString& a : r.avisos)
        std::fprintf(stderr, "zeltpublica: aviso: %s\n", a.toUtf8().constData());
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

// The ordinary publication of a build folder: archive, signature, upload,
// history, deltas and rows, with the summary. Returns the version published.
struct OpcoesPasta {
    int manter = 5;
    bool semDelta = false;
};
QString publicaPasta(const QString& nome, const QString& pasta, const Configuracao& cfg,
                     const assinatura::ChaveSecreta& chave, const QString& pastaPrograma,
                     const OpcoesPasta& op, const OpcoesLiberacao& lib) {
    const int manter = op.manter;
    const bool semDelta = op.semDelta;
    QTemporaryDir trabalho;
    if (!trabalho.isValid())
        throw Erro(QStringLiteral("não foi possível criar uma pasta temporária"));
    const Preparado p = prepara(nome, pasta, trabalho.path(), chave, pastaPrograma);
    // Refused publications stop here, before anything goes up.
    LiberacaoPendente liberacao(p, cfg, lib);
    PausaReal pausa;
    BarraProgresso barra(stderr, QFileInfo(p.arquivo).fileName());
    std::unique_ptr<Enviador> enviador = criaEnviadorFtp(cfg, pausa, [&barra](const QString& l) {
        barra.termina();
        std::fprintf(stderr, "%s\n", l.toUtf8().constData());
    });
    OpcoesPublicacao opcoes;
    opcoes.manterVersoes = manter;
    opcoes.deltas = !semDelta;
    opcoes.chave = &chave;
    opcoes.pastaPrograma = pastaPrograma;
    opcoes.trabalho = trabalho.path();
    Publicado r;
    try {
        r = publicaERegistra(
            p, *enviador, cfg, [&](qint64 feito, qint64 total) { barra.atualiza(feito, total); },
            opcoes);
    } catch (...) {
        barra.termina();
        throw;
    }
    barra.termina();
    liberacao.confirma();
    resumo(p, true, r);
    std::printf("  liberada    %s\n", qPrintable(liberacao.texto()));
    return p.versao;
}

// `withdraw`: the newest version of the history older than the published
// one and not withdrawn goes out again as a new publication, dated now;
// then the published one is marked withdrawn.
int retira(const QString& nome, const QString& caminhoIni) {
    if (!QFileInfo(caminhoIni).isFile())
        return erro(QStringLiteral("arquivo de configuração não encontrado: ") + caminhoIni);
    const Configuracao cfg = Configuracao::deArquivo(caminhoIni);
    const int manter = versoesAManter(cfg);
    QString atual;
    QSet<QString> retiradas;
    {
        mysql::Conexao con;
        conectaControle(con, cfg);
        const std::optional<QString> publicada = leSituacao(con, nome).publicada;
        if (!publicada)
            return erro(QStringLiteral("%1 não tem versão publicada em Atualizados").arg(nome));
        atual = *publicada;
        retiradas = versoesRetiradas(con, nome);
    }
    const assinatura::ChaveSecreta chave = leChave(cfg);
    const QString pastaPrograma = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    QTemporaryDir trabalho;
    if (!trabalho.isValid())
        return erro(QStringLiteral("não foi possível criar uma pasta temporária"));
    const QString pasta = trabalho.filePath(nome);
    QString anterior;
    {
        PausaReal pausa;
        std::unique_ptr<Enviador> enviador = criaEnviadorFtp(cfg, pausa, [](const QString& l) {
            std::fprintf(stderr, "%s\n", l.toUtf8().constData());
        });
        anterior = versaoAnterior(versoesListadas(enviador->lista(pastaHistorico(nome))), atual,
                                  retiradas);
        if (anterior.isEmpty())
            return erro(QStringLiteral("o histórico de %1 não tem versão anterior à %2 que não "
                                       "tenha sido retirada")
                            .arg(nome, atual));
        preparaRetirada(*enviador, nome, anterior, chave.publica(), pasta, trabalho.path(),
                        pastaPrograma);
    }
    const QString nova = publicaPasta(nome, pasta, cfg, chave, pastaPrograma, {manter, false}, {});
    mysql::Conexao con;
    conectaControle(con, cfg);
    if (!marcaRetirada(con, nome, atual))
        std::fprintf(stderr,
                     "zeltpublica: aviso: a tabela Liberacoes não existe; %s não foi marcada "
                     "retirada (execute zeltpublica migrate)\n",
                     qPrintable(atual));
    std::printf("%s %s retirada: a versão %s foi publicada de novo como %s\n", qPrintable(nome),
                qPrintable(atual), qPrintable(anterior), qPrintable(nova));
    return Ok;
}

int executa(const QStringList& args) {
    std::optional<QString> ini, saida, arquivoChave, historico;
    bool ensaio = false, gerar = false, semSenha = false, semDelta = false, forcar = false,
         conferir = false;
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
        } else if (a == QLatin1String("--history")) {
            if (!(historico = valor())) return uso(QStringLiteral("--history pede uma pasta"));
        } else if (a == QLatin1String("--no-delta")) {
            semDelta = true;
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
    if (!posicionais.isEmpty() && posicionais[0] == QLatin1String("withdraw") && !gerar) {
        if (posicionais.size() != 2 || ensaio || saida || historico || semDelta || semSenha ||
            percentual || forcar)
            return uso();
        if (const QString r = recusaNome(posicionais[1]); !r.isEmpty()) return erro(r);
        return retira(posicionais[1], arquivoIni(ini));
    }
    // A password never comes from the command line.
    if (gerar) {
        if (posicionais.size() > 1 || ensaio || saida || historico || semDelta || percentual ||
            forcar)
            return uso();
        QString chave = posicionais.value(0);
        if (chave.isEmpty()) chave = caminhoChave(Configuracao::deArquivo(arquivoIni(ini)));
        if (chave.isEmpty()) chave = QStringLiteral("zeltpublica.key");
        return geraChave(chave, semSenha);
    }
    if (posicionais.size() != 2 || semSenha || ((saida || historico) && !ensaio)) return uso();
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

    const int manter = versoesAManter(cfg);

    if (ensaio) {
        const QString pastaSaida = saida.value_or(QDir::currentPath());
        const Preparado p = prepara(nome, pasta, pastaSaida, chave, pastaPrograma);
        Publicado r;
        if (historico && !semDelta) {
            if (!QFileInfo(*historico).isDir())
                return erro(QStringLiteral("pasta do histórico não encontrada: ") + *historico);
            const std::unique_ptr<Enviador> origem = criaEnviadorPasta(*historico);
            QStringList de =
                versoesMantidas(versoesListadas(origem->lista(QString())), p.versao, manter);
            de.removeAll(p.versao);
            r.deltas = criaDeltas(p, *origem, QString(), de, chave, pastaPrograma, pastaSaida);
            r.avisos = r.deltas.avisos;
        }
        resumo(p, false, r);
        return Ok;
    }
    publicaPasta(nome, pasta, cfg, chave, pastaPrograma, {manter, semDelta},
                 {percentual.value_or(100), forcar});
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
