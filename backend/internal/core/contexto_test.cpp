#include "core/contexto.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tivra::Context;

namespace {
const tivra::ContextKey<int> kNumero;
const tivra::ContextKey<std::string> kTexto;
}  // namespace

TEST(Contexto, ValoresPrazoECancelamento) {
  auto base = Context::Background().WithValue(kNumero, 1);
  auto filho = base.WithValue(kNumero, 2).WithValue(kTexto, std::string("x"));
  EXPECT_EQ(*base.Value(kNumero), 1);
  EXPECT_EQ(*filho.Value(kNumero), 2);
  EXPECT_EQ(base.Value(kTexto), nullptr);

  auto curto = filho.WithTimeout(-1ms);
  EXPECT_TRUE(curto.DeadlineExceeded());
  EXPECT_THROW(curto.ThrowIfDone(), tivra::ContextoEncerrado);
  // a later, longer deadline never extends an earlier one
  EXPECT_TRUE(curto.WithTimeout(1h).DeadlineExceeded());
  EXPECT_FALSE(curto.WithoutCancel().Done());
  EXPECT_EQ(*curto.WithoutCancel().Value(kNumero), 2);

  std::stop_source pai;
  auto c1 = Context::Background().WithStopToken(pai.get_token());
  std::stop_source outro;
  auto c2 = c1.WithStopToken(outro.get_token());
  EXPECT_FALSE(c2.Done());
  pai.request_stop();  // cancelling the parent reaches the grandchild
  EXPECT_TRUE(c1.Cancelled());
  EXPECT_TRUE(c2.Cancelled());
  EXPECT_TRUE(c2.StopToken().stop_requested());
}
