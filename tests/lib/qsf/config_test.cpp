// The configuration client on its own. With the daemon it is tested in tests/host/services.
#include "lib/qsf/config.h"

#include <gmock/gmock.h>

#include "lib/qsf/process.h"
#include "lib/qsf/timer.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class Config : public testing::Test {
 protected:
  ConfigSubscription Follow(std::string_view pattern) {
    return ConfigSubscribe(pattern, [this](std::string_view key, std::string_view value) {
      heard_.push_back(std::string{key} + "=" + std::string{value});
    });
  }

  std::vector<std::string> Heard() {
    while (QSFRunOnce(0ms)) {
    }
    return std::exchange(heard_, {});
  }

  std::vector<std::string> heard_;
};

TEST_F(Config, ReadsValuesByType) {
  const struct {
    const char* text;
    int32_t number;
    bool truth;
  } cases[] = {
      {"0x1F", 31, false}, {"010", 8, false},    {"-7 dB", -7, false}, {"1", 1, true},
      {"TRUE", 0, true},   {"Enabled", 0, true}, {"", 0, false},       {"99999999999", INT32_MAX, false}};
  for (const auto& [text, number, truth] : cases) {
    ConfigSetString("a.key", text);
    bool found = false;
    EXPECT_EQ(ConfigGetInt("a.key", 5, &found), number) << text;
    EXPECT_TRUE(found);
    EXPECT_EQ(ConfigGetBool("a.key", !truth), truth) << text;
  }
  for (const auto& [text, number] :
       {std::pair{"-1.5", -1.5}, {" +2e3 dB", 2000.0}, {"", 7.0}, {"n/a", 7.0}}) {
    ConfigSetString("a.key", text);
    EXPECT_EQ(ConfigGetFloat("a.key", 7), number) << text;
  }

  bool found = true;
  ConfigUnset("a.key");
  EXPECT_EQ(ConfigGetString("a.key", "default", &found), "default");
  EXPECT_FALSE(found);
}

TEST_F(Config, AnUpdateStoresTheDefaultOnlyWhereThereIsNoValue) {
  ConfigSetInt("sip.localport", 5070);
  EXPECT_EQ(ConfigGetIntUpdate("sip.localport", 5060), 5070);
  EXPECT_TRUE(ConfigGetBoolUpdate("sip.gruu", true));
  EXPECT_EQ(ConfigGet("sip.gruu"), "true");
}

TEST_F(Config, RefusesWhatTheDaemonCouldNotTake) {
  EXPECT_FALSE(ConfigSetString("a.key", std::string(5000, 'x')));
  EXPECT_FALSE(ConfigSetString("a key", "x"));
  EXPECT_EQ(ConfigGet("a.key"), std::nullopt);
}

TEST_F(Config, SubscribersHearOfNewValuesOfMatchingKeysFromTheLoop) {
  const ConfigSubscription subscription = Follow("language\\|sip.*|rfp.auto.*");
  for (const char* key : {"language", "language.x", "sip.tos", "sipx", "rfp.auto.day", "rfp.media"}) {
    ConfigSetInt(key, 1);
  }
  EXPECT_THAT(heard_, IsEmpty());
  EXPECT_THAT(Heard(), ElementsAre("language=1", "sip.tos=1", "rfp.auto.day=1"));

  ConfigSetInt("sip.tos", 1);
  ConfigGetIntUpdate("sip.localport", 5060);
  ConfigUnset("language");
  ConfigClear("rfp.*");
  EXPECT_THAT(Heard(), IsEmpty());
  EXPECT_EQ(ConfigGet("rfp.media"), std::nullopt);
  EXPECT_EQ(ConfigGet("sip.tos"), "1");
}

TEST_F(Config, ACallbackRunsAsItsSubscriberAndNeverAfterTheHandleIsGone) {
  std::vector<int> callers;
  ConfigSubscription subscription;
  {
    const ProcessScope scope{47};
    subscription = ConfigSubscribe("a.*", [&](std::string_view, std::string_view) {
      subscription = {};
      callers.push_back(CurrentProcess());
    });
  }
  ConfigSetInt("a.first", 1);
  ConfigSetInt("a.second", 2);
  Heard();
  EXPECT_THAT(callers, ElementsAre(47));
}

}  // namespace
