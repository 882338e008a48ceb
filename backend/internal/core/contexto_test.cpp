/*
 * Checks how derived contexts inherit and override values, deadlines and cancellation, then how
 * instants are formatted in a configured local zone. The context test builds chains of children
 * and looks at parent and child side by side, to show that deriving leaves the parent alone. The
 * time test changes the zone setting midway, so the order of its steps matters.
 */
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
  // The child's 2 hides the 1 only when looked up from the child; base still finds its own value.
  EXPECT_EQ(*base.Value(kNumero), 1);
  EXPECT_EQ(*filho.Value(kNumero), 2);
  EXPECT_EQ(base.Value(kTexto), nullptr);

  // A negative timeout puts the deadline in the past, so the test needs no sleep.
  auto curto = filho.WithTimeout(-1ms);
  EXPECT_TRUE(curto.DeadlineExceeded());
  EXPECT_THROW(curto.ThrowIfDone(), tivra::ContextoEncerrado);
  // a later, longer deadline never extends an earlier one
  EXPECT_TRUE(curto.WithTimeout(1h).DeadlineExceeded());
  EXPECT_FALSE(curto.WithoutCancel().Done());
  // Dropping the deadline must not drop the values.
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

#include "core/tempo.h"

TEST(Tempo, FormatoRFC3339NaZonaLocal) {
  using namespace std::chrono;
  tivra::tempo::DefinirZonaLocal("America/Sao_Paulo");
  // 2026-12-17T18:04:05.123Z is 15:04:05.123 in São Paulo (no daylight saving since 2019)
  tivra::tempo::Instante t{microseconds(1797530645123456LL)};
  EXPECT_EQ(tivra::tempo::FormatarRFC3339Milli(t), "2026-12-17T15:04:05.123-03:00");
  // 123 ms plus 800 stays within the second; plus 900 gives 1023 ms, which must carry into second
  // 06.
  EXPECT_EQ(tivra::tempo::FormatarRFC3339Milli(t + milliseconds(800)), "2026-12-17T15:04:05.923-03:00");
  EXPECT_EQ(tivra::tempo::FormatarRFC3339Milli(t + milliseconds(900)), "2026-12-17T15:04:06.023-03:00");
  // 2018-11-04: clocks moved from 00:00 to 01:00 (the day whose midnight did not exist)
  tivra::tempo::Instante dst{seconds(1541300400)};  // 2018-11-04T03:00:00Z
  EXPECT_EQ(tivra::tempo::FormatarRFC3339Milli(dst), "2018-11-04T01:00:00.000-02:00");
  // One millisecond earlier the old offset still holds, so the local clock jumps from 23:59:59.999
  // to 01:00.
  EXPECT_EQ(tivra::tempo::FormatarRFC3339Milli(dst - milliseconds(1)), "2018-11-03T23:59:59.999-03:00");
  EXPECT_EQ(tivra::tempo::DataLocal(t), "2026-12-17");
  tivra::tempo::DefinirZonaLocal("UTC");
  // The same instant now prints in UTC: the zone is applied when formatting, not stored in the
  // instant.
  EXPECT_EQ(tivra::tempo::FormatarRFC3339Milli(t), "2026-12-17T18:04:05.123+00:00");
}
