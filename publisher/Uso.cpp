/*
 * Holds the fixed Portuguese texts zeltpublica prints about itself: the general usage, the
 * report's usage and the program's version. It also holds the test that finds a help request among
 * the report's arguments.
 */
#include "publisher/Uso.h"

namespace zelt::publica {

// main prints this to stdout for -h or --help and to stderr after any usage error; it is the only
// place users see the options that main's parser accepts.
const char* const TextoUso =
    "uso: zeltpublica [--ini ARQUIVO] [--no-delta] [--dry-run [--out PASTA] [--history PASTA]]\n"
    "                 [--rollout P] [--force] NOME PASTA\n"
    "     zeltpublica [--ini ARQUIVO] rollout NOME P | pause NOME | withdraw NOME\n"
    "     zeltpublica [--ini ARQUIVO] migrate [--check]\n"
    "     zeltpublica [--ini ARQUIVO] --generate-key [--no-password] [ARQUIVO_DA_CHAVE]\n"
    "     zeltpublica [--ini ARQUIVO] report [opções do relatório: report --help]\n"
    "     zeltpublica --help | --version\n"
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

// Printed only when pedeAjuda finds a help flag after the word report; main then returns before
// reading the configuration.
const char* const TextoUsoRelatorio =
    "uso: zeltpublica [--ini ARQUIVO] report [--days N] [--html ARQUIVO] [--json]\n"
    "\n"
    "O relatório da frota, lido do banco de controle de [control] (só leitura); sem\n"
    "opções, as tabelas no terminal.\n"
    "  --days N        o período: os últimos N dias (de 1 a 36500; padrão 30)\n"
    "  --html ARQUIVO  grava também a página do relatório em ARQUIVO\n"
    "  --json          o documento JSON em vez das tabelas do terminal\n"
    "  -h, --help      mostra este texto\n";

// ZELT_VERSAO is a macro defined outside this file that must expand to a string; main prints it
// after "zeltpublica " for --version.
const char* const VersaoDoPrograma = ZELT_VERSAO;

// Compares whole arguments, so "--helpme" does not count, but a "-h" given as the value of another
// report option does.
bool pedeAjuda(const QStringList& argumentos) {
    return argumentos.contains(QStringLiteral("-h")) ||
           argumentos.contains(QStringLiteral("--help"));
}

}  // namespace zelt::publica
