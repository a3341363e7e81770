// The bundle of seams: the required ones cannot be left out or taken away.
#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

#include "platform/Ambiente.h"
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
