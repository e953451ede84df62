// The launcher's signed verify-launch request.
#include "support/devserver_harness.hpp"

namespace devserver_test {
namespace {

// With the current time above zero, now minus the smallest value overflows, and the largest value
// plus a tolerance overflows too. The age check must still give the ordinary stale-clock refusal,
// as it does for zero.
TEST(VerifyLaunch, ExtremeTimestampsAreRefusedAsStale) {
    Harness h;
    ASSERT_EQ(h.start(), "");
    for (std::int64_t ts :
         {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), std::int64_t{0}}) {
        SCOPED_TRACE(ts);
        auto r = h.client().Post("/api/launcher/verify-launch", verify_body(kKey, kPlayerId, ts), "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401);
        EXPECT_EQ(body_of(r)["error"], "Подпись лаунчера устарела: проверьте системное время");
    }
}

}  // namespace
}  // namespace devserver_test
