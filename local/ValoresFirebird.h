#pragma once
// Inside the Firebird layer only (it brings the client library's headers):
// column values between the client's message buffers and QVariant, and the
// pieces of the layer that both of its files use.
// The status wrappers of the Firebird headers trip this warning once inlined.
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <firebird/Interface.h>
#include <ibase.h>

#include <QByteArray>
#include <QString>
#include <QVariant>

#include "local/Firebird.h"

namespace zelt::fb::interno {

Firebird::IMaster* mestre();
Firebird::IUtil* util();

// Owns one object of the client library: release() for the counted ones,
// dispose() for builders. Calls that end the object themselves on success
// (close, free, commit, detach) are followed by encerrado().
template <class T, bool Descartavel = false>
class Dono {
  public:
    explicit Dono(T* p = nullptr) : p_(p) {}
    ~Dono() {
        if (!p_) return;
        if constexpr (Descartavel)
            p_->dispose();
        else
            p_->release();
    }
    Dono(const Dono&) = delete;
    Dono& operator=(const Dono&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    void encerrado() { p_ = nullptr; }

  private:
    T* p_;
};
template <class T>
using Construtor = Dono<T, true>;

// Refuses what ISO8859_1 cannot hold rather than storing "?" in its place.
QByteArray latin1(const QString& texto);

Query::Tipo tipoDe(unsigned tipo, int escala);

// One column of a fetched row.
QVariant leCampo(Firebird::ThrowStatusWrapper& st, Firebird::IAttachment* att,
                 Firebird::ITransaction* tra, Firebird::IMessageMetadata* meta, unsigned i,
                 const unsigned char* buf);

// Writes one parameter into the input buffer as its metadata describes it.
void gravaCampo(Firebird::ThrowStatusWrapper& st, Firebird::IAttachment* att,
                Firebird::ITransaction* tra, Firebird::IMessageMetadata* meta, unsigned i,
                unsigned char* buf, const QVariant& v);

// Column values kept in the row buffer take the column's own type.
QVariant comoTipo(const QVariant& v, const Query::Coluna& c);

}  // namespace zelt::fb::interno
