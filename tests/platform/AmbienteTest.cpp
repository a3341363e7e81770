// The bundle of seams: the required ones cannot be left out or taken away.
#include <gtest/gtest.h>

#include <QTimer>
#include <stdexcept>
#include <type_traits>

#include "platform/Ambiente.h"
#include "platform/SistemaReal.h"
#include "tests/support/AmbienteTeste.h"

using namespace zelt;
using namespace zelt::teste;

// A bundle without its seams does not compile.
static_assert(!std::is_default_constructible_v<Ambiente>);

TEST(Ambiente, ARequiredSeamCanBeSwappedButNotCleared) {
    AmbienteFalso f;
    BipeFalso outro;
    f.amb.bipe = &outro;
    doisBipes(*f.amb.bipe);
    EXPECT_EQ(outro.bipes.size(), 2u);
    EXPECT_TRUE(f.bipe.bipes.empty());

    EXPECT_THROW(f.amb.bipe = static_cast<Bipe*>(nullptr), std::invalid_argument);
    EXPECT_THROW(f.amb.mensagens = static_cast<Mensagens*>(nullptr), std::invalid_argument);
    // the seam in place stays
    doisBipes(*f.amb.bipe);
    EXPECT_EQ(outro.bipes.size(), 4u);
    f.amb.mensagens->mostra(QStringLiteral("x"), QString());
    EXPECT_EQ(f.mensagens.caixas.size(), 1u);
}

// The real pause runs the event loop while it waits; cut (the Sair button, a
// signal), it returns at once, and so does every later wait.
TEST(PausaReal, ACutEndsTheWaitUnderWayAndEveryLaterOne) {
    PausaReal p;
    EXPECT_TRUE(p.aguarda(0));
    EXPECT_TRUE(p.aguarda(1));
    bool rodou = false;
    // the test's own time limit catches a wait that is not cut
    QTimer::singleShot(20, [&] {
        rodou = true;
        p.corta();
    });
    EXPECT_FALSE(p.aguarda(3600));
    EXPECT_TRUE(rodou);
    EXPECT_FALSE(p.aguarda(3600));
    EXPECT_FALSE(p.aguarda(0));
}
