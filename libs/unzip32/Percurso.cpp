/*
 * Drives one run over an archive: roda checks the options, opens the archive, may print only its
 * comment, checks the declared total against the limit, then calls the mode's prepara, entrada for
 * each selected entry, and conclui. Entries are read through percorre, which relies on abreEntrada
 * and provaSenha for passwords and on passouDoTamanho, which sets estourou_ so roda stops after
 * the current entry. A Parada thrown in the loop ends it with its code, while anota keeps the
 * worst code seen. The callback's totals are reset at construction and grow as entries are
 * selected.
 */
#include "libs/unzip32/Percurso.h"

#include <algorithm>
#include <cstring>

#include "libs/unzip32/Plataforma.h"

namespace unzip32 {

std::time_t horaDaEntrada(zip_t* za, zip_uint64_t i, std::time_t dos) {
    for (zip_flags_t onde : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
        zip_uint16_t len = 0;
        // The extended time field's first byte holds flags; bit 0 says a modification time follows
        // as four little-endian bytes. The central directory's copy is tried before the local
        // header's, and the value is read as signed 32 bits, so times before 1970 come out
        // negative.
        const zip_uint8_t* d = zip_file_extra_field_get_by_id(za, i, 0x5455, 0, &len, onde);
        if (d && len >= 5 && (d[0] & 1)) {
            const uint32_t v = static_cast<uint32_t>(d[1]) | static_cast<uint32_t>(d[2]) << 8 |
                               static_cast<uint32_t>(d[3]) << 16 |
                               static_cast<uint32_t>(d[4]) << 24;
            return static_cast<std::time_t>(static_cast<int32_t>(v));
        }
    }
    return dos;
}

Percurso::Percurso(const DCL& o, USERFUNCTIONS* uf) : o_(o), uf_(uf) {
    if (uf_) {
        // Zeroes the callback's counters so totals from an earlier run don't carry into this one.
        uf_->TotalSizeComp = uf_->TotalSize = uf_->CompFactor = uf_->NumMembers = 0;
        uf_->cchComment = 0;
    }
}

int Percurso::roda(Modo& modo, int32_t ifnc, char** ifnv, int32_t xfnc, char** xfnv) {
    for (int32_t k = 0; ifnv && k < ifnc; ++k)
        if (ifnv[k]) inclui_.emplace_back(ifnv[k]);
    for (int32_t k = 0; xfnv && k < xfnc; ++k)
        if (xfnv[k]) exclui_.emplace_back(xfnv[k]);
    // Rejects an ndflag outside the JUNK to UNSAFE range or a quiet level outside 0 to 2, before
    // the archive is opened.
    if (o_.ndflag < UZ_DIR_JUNK || o_.ndflag > UZ_DIR_UNSAFE || o_.fQuiet < 0 || o_.fQuiet > 2)
        return UZ_PARAM;
    ArquivoZip z;
    int c = abreArquivo(o_.lpszZipFN, z);
    if (c != UZ_OK) {
        erro(std::string("cannot open zipfile ") + (o_.lpszZipFN ? o_.lpszZipFN : ""));
        return c;
    }
    za_ = z.za;
    int tamComentario = 0;
    const char* comentario = zip_get_archive_comment(za_, &tamComentario, ZIP_FL_ENC_GUESS);
    if (uf_) uf_->cchComment = static_cast<uint16_t>(tamComentario);
    // With nzflag, the run only prints the archive comment and returns, whatever the mode.
    if (o_.nzflag) {
        if (comentario && tamComentario > 0)
            imprimeSempre(std::string(comentario, static_cast<size_t>(tamComentario)) + "\n");
        return UZ_OK;
    }
    const zip_int64_t n = zip_get_num_entries(za_, 0);
    // Testing and printing inflate the data too: the limit holds for them as well.
    // No compression-ratio test: a legitimate file of zeros deflates about
    // 1000:1, and the declared total together with the stop at each
    // entry's declared size already bounds what a run can write.
    if (modo.inflaDados() && estado.maxTotal > 0) {
        // Counts only entries the name lists select, so an archive over the limit can still be run
        // for a small subset of it.
        const uint64_t total = totalDeclarado(n);
        if (total > estado.maxTotal) {
            erro("the archive expands to " + std::to_string(total) +
                 " bytes, more than the limit of " + std::to_string(estado.maxTotal));
            return UZ_BOMB;
        }
    }
    c = modo.prepara();
    if (c != UZ_OK) return c;
    int achadas = 0;
    try {
        for (zip_int64_t i = 0; i < n; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            // An entry whose record or name cannot be read marks the run UZ_ERR, and the loop goes
            // on with the next one.
            if (zip_stat_index(za_, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
                !(st.valid & ZIP_STAT_NAME)) {
                anota(UZ_ERR);
                continue;
            }
            const std::string nome = st.name;
            if (!casa(nome)) continue;
            ++achadas;
            // A nonzero answer from ServCallBk aborts the whole run, not just this entry.
            if (uf_ && uf_->ServCallBk &&
                uf_->ServCallBk(nome.c_str(), static_cast<uint32_t>(st.size)) != 0)
                throw Parada{UZ_ABORT};
            if (uf_) {
                uf_->TotalSize += static_cast<uint32_t>(st.size);
                uf_->TotalSizeComp += static_cast<uint32_t>(st.comp_size);
                uf_->NumMembers += 1;
            }
            modo.entrada(static_cast<zip_uint64_t>(i), st);
            // estourou_ is set by passouDoTamanho while the entry is read; the run then stops with
            // UZ_BOMB instead of going on.
            if (estourou_) throw Parada{UZ_BOMB};
        }
    } catch (const Parada& p) {
        codigo_ = p.codigo;
    }
    // Runs also after a Parada, so extraction still sets folder times and rechecks links for what
    // was already written.
    modo.conclui();
    if (uf_ && uf_->TotalSize > 0)
        uf_->CompFactor = static_cast<uint32_t>(
            100 - std::min<uint64_t>(100, uint64_t{uf_->TotalSizeComp} * 100 / uf_->TotalSize));
    // Entries skipped for a wrong password give UZ_BADPWD when nothing was done, else only
    // UZ_WARN; an earlier worse code is kept.
    if (codigo_ == UZ_OK && senhasRuins_ > 0) codigo_ = feitas_ == 0 ? UZ_BADPWD : UZ_WARN;
    if (uf_ && uf_->sound && codigo_ != UZ_ABORT) uf_->sound();
    // Nothing selected: with include patterns given that is UZ_FIND, and an archive with no
    // entries is a warning; if exclusions removed everything, the code stays UZ_OK.
    if (codigo_ == UZ_OK && achadas == 0) {
        if (!inclui_.empty()) return UZ_FIND;
        if (n == 0) {
            aviso("zipfile is empty");
            return UZ_WARN;
        }
    }
    return codigo_;
}

void Percurso::imprimeSempre(const std::string& t) {
    if (estado.semImpressao || !uf_ || !uf_->print) return;
    uf_->print(t.c_str(), static_cast<uint32_t>(t.size()));
}
void Percurso::info(const std::string& t) {
    if (o_.fQuiet == 0) imprimeSempre(t + "\n");
}
void Percurso::aviso(const std::string& t) {
    if (o_.fQuiet <= 1) imprimeSempre("warning: " + t + "\n");
}
void Percurso::erro(const std::string& t) {
    if (o_.fQuiet <= 1) imprimeSempre("error: " + t + "\n");
}

// Keeps the larger value, which relies on worse codes having larger numbers and on UZ_OK being the
// starting value.
void Percurso::anota(int codigo) { codigo_ = std::max(codigo_, codigo); }

bool Percurso::combina(const std::vector<std::string>& padroes, const std::string& nome) const {
    for (const auto& p : padroes)
        if (casaPadrao(p, nome, o_.C_flag != 0)) return true;
    return false;
}

bool Percurso::casa(const std::string& nome) const {
    // Selected when the include list is empty or one of its patterns matches, and no exclude
    // pattern matches; C_flag is passed on to each pattern match.
    if (!inclui_.empty() && !combina(inclui_, nome)) return false;
    return !combina(exclui_, nome);
}

// The uncompressed total the entries of this run declare.
uint64_t Percurso::totalDeclarado(zip_int64_t n) {
    uint64_t total = 0;
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za_, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME) || !casa(st.name) || !(st.valid & ZIP_STAT_SIZE))
            continue;
        // Saturates at UINT64_MAX instead of wrapping, so many large declared sizes still exceed
        // the limit; entries without a size add nothing.
        total = st.size > UINT64_MAX - total ? UINT64_MAX : total + st.size;
    }
    return total;
}

// Opens an entry, asking the password callback for encrypted ones.
bool Percurso::abreEntrada(zip_uint64_t i, const zip_stat_t& st, ArquivoEntrada& e) {
    // Entries not encrypted, or whose encryption is unknown, open directly; a failed open records
    // the mapped read code.
    if (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE) {
        e.zf = zip_fopen_index(za_, i, 0);
        if (!e.zf) {
            falhaEntrada(st.name, codigoDeLeitura(zip_error_code_zip(zip_get_error(za_))));
            return false;
        }
        return true;
    }
    // Up to three passwords are asked for; a missing callback or a reply other than 1 stops asking
    // at once.
    for (int tentativa = 0; tentativa < 3; ++tentativa) {
        char senha[256] = {};
        if (!uf_ || !uf_->password) break;
        const int r = uf_->password(senha, static_cast<int32_t>(sizeof senha - 1),
                                    "Enter password for: ", st.name);
        // Terminated in case the callback filled the whole buffer.
        senha[sizeof senha - 1] = '\0';
        if (r != 1) break;
        // The stored check byte lets one wrong password in 256 through:
        // a password counts only once the whole entry decrypts with a good CRC.
        const int ze = provaSenha(i, st, senha);
        if (ze == ZIP_ER_OK) e.zf = zip_fopen_index_encrypted(za_, i, 0, senha);
        // The password is wiped from the stack as soon as it has been used, whatever the outcome.
        std::memset(senha, 0, sizeof senha);
        if (estourou_) return false;
        if (e.zf) return true;
        // Only password-like failures (wrong or missing password, bad CRC, inflate error) lead to
        // another try; any other error ends the entry with its own code.
        if (ze != ZIP_ER_WRONGPASSWD && ze != ZIP_ER_NOPASSWD && ze != ZIP_ER_CRC &&
            ze != ZIP_ER_ZLIB) {
            falhaEntrada(st.name, codigoDeLeitura(ze));
            return false;
        }
    }
    // Reached after three failed tries or when asking stops; counted so roda can turn the run's
    // code into UZ_BADPWD or UZ_WARN.
    aviso(std::string("skipping: ") + st.name + "  incorrect password");
    ++senhasRuins_;
    return false;
}

// Reads the entry through with the password, writing nothing: libzip's code.
int Percurso::provaSenha(zip_uint64_t i, const zip_stat_t& st, const char* senha) {
    ArquivoEntrada e;
    e.zf = zip_fopen_index_encrypted(za_, i, 0, senha);
    if (!e.zf) {
        const int ze = zip_error_code_zip(zip_get_error(za_));
        // Cleared so that a failed try does not stay recorded as the archive's error for later
        // calls.
        zip_error_clear(za_);
        return ze;
    }
    std::vector<char> buf(kBloco);
    // Without a known size, declarado is 0, so any data at all counts as going past it.
    const zip_uint64_t declarado = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    zip_uint64_t lidos = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(e.zf, buf.data(), buf.size());
        if (n == 0) return ZIP_ER_OK;
        if (n < 0) return zip_error_code_zip(zip_file_get_error(e.zf));
        // declarado - lidos cannot wrap, since lidos only grows while it stays at or below
        // declarado.
        if (static_cast<zip_uint64_t>(n) > declarado - lidos) {
            passouDoTamanho(st.name, declarado);
            return ZIP_ER_INCONS;
        }
        lidos += static_cast<zip_uint64_t>(n);
    }
}

void Percurso::passouDoTamanho(const char* nome, zip_uint64_t declarado) {
    erro(std::string(nome) + ": more data than its declared size of " + std::to_string(declarado) +
         " bytes");
    anota(UZ_BOMB);
    // This flag makes abreEntrada give up on further tries and roda stop after the current entry.
    estourou_ = true;
}

void Percurso::falhaEntrada(const char* nome, int codigo) {
    erro(std::string(nome) + ": cannot read entry");
    anota(codigo);
}

void Percurso::falhaLeitura(const zip_stat_t& st, zip_file_t* zf) {
    const int ze = zip_error_code_zip(zip_file_get_error(zf));
    erro(std::string(st.name) + ": " + zip_file_strerror(zf));
    anota(codigoDeLeitura(ze));
}

}  // namespace unzip32
