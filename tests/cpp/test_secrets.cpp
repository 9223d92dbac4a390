#include <gtest/gtest.h>

#include "core/common/secrets.hpp"

using namespace tarvo::secrets;

TEST(Secrets, SecretSettingNames) {
  for (const char* name : {"TEST_PASSWORD", "db_password", "GEMINI_API_KEY", "TARVO_TM_API_KEY", "CLIENT_SECRET",
                           "GITHUB_TOKEN", "TOKEN", "ACCESS_TOKEN_VALUE", "MY_TOKENS_TOKEN"})
    EXPECT_TRUE(is_secret_name(name)) << name;
  // MAX_TOKENS is a count; the rest say nothing about secrecy.
  for (const char* name : {"ANTHROPIC_MAX_TOKENS", "TOKENS", "BASE_URL", "TEST_EMAIL", "APIKEYS_URL", ""})
    EXPECT_FALSE(is_secret_name(name)) << name;
}

TEST(Secrets, ShortAndSwitchValuesAreNotMasked) {
  EXPECT_FALSE(is_maskable_value("abc"));
  EXPECT_FALSE(is_maskable_value("  ab  "));
  EXPECT_FALSE(is_maskable_value("true"));
  EXPECT_FALSE(is_maskable_value("FALSE"));
  EXPECT_TRUE(is_maskable_value("abcd"));
  EXPECT_TRUE(is_maskable_value("s3cr3t!"));
}

TEST(Secrets, ValuesMaskedLongestFirstInOnePass) {
  std::vector<std::string> values{"hunter2", "hunter22-long", "on", "true", ""};
  EXPECT_EQ(mask_values("fill(\"hunter22-long\") then hunter2 on true", values),
            "fill(\"******\") then ****** on true");
  // Overlapping occurrences: the first one wins, nothing is masked twice.
  EXPECT_EQ(mask_values("aaaaaaaa", {"aaaa"}), "************");
  EXPECT_EQ(mask_values("nothing here", {}), "nothing here");
  // A value that contains the mask text does not loop.
  EXPECT_EQ(mask_values("x******x", {"******"}), "x******x");
}

TEST(Secrets, UrlCredentials) {
  EXPECT_EQ(mask_url_credentials("ollama: no se pudo conectar con http://bob:pa55word@127.0.0.1:9/api"),
            "ollama: no se pudo conectar con http://bob:******@127.0.0.1:9/api");
  EXPECT_EQ(mask_url_credentials("<P url='https://u:p@h'> and https://u2:p2@h2/x"),
            "<P url='https://u:******@h'> and https://u2:******@h2/x");
  // No password, no user info, or an '@' only in the path: unchanged.
  for (const char* same : {"http://bob@host/", "http://host:8080/a@b", "mailto:a@b", "http://:@h", "x://"})
    EXPECT_EQ(mask_url_credentials(same), same);
}

TEST(Secrets, PasswordInputValues) {
  EXPECT_EQ(mask_password_inputs(R"(<input id="pw" type="password" value="hunter2">)"),
            R"(<input id="pw" type="password" value="******">)");
  EXPECT_EQ(mask_password_inputs("<INPUT value='x y' TYPE=Password />"), "<INPUT value='******' TYPE=Password />");
  EXPECT_EQ(mask_password_inputs("<input type=password value=bare >"), "<input type=password value=****** >");
  // Other inputs, empty values and look-alike tags are left alone.
  for (const char* same : {R"(<input type="text" value="visible">)", R"(<input type="password" value="">)",
                           R"(<input type="password">)", R"(<inputx type="password" value="a">)",
                           R"(<p>type="password" value="zz"</p>)"})
    EXPECT_EQ(mask_password_inputs(same), same);
  // A value cut off by truncation is masked to the end rather than left readable.
  EXPECT_EQ(mask_password_inputs("<input type=\"password\" value=\"unclo"), "<input type=\"password\" value=\"******");
  EXPECT_EQ(mask_password_inputs(R"(<div><input type="password" value="a1"><input value="b2" type="text"></div>)"),
            R"(<div><input type="password" value="******"><input value="b2" type="text"></div>)");
}

TEST(Secrets, MaskAll) {
  EXPECT_EQ(mask_all(R"(<input type="password" value="other"> hunter2 http://a:b@c)", {"hunter2"}),
            R"(<input type="password" value="******"> ****** http://a:******@c)");
}
