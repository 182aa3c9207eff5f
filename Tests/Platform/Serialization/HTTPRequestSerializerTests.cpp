#include "Platform/Serialization/HTTPRequestSerializer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/Base/Assert.h"

namespace vkq::platform {
namespace {

TEST(QueryString, EncodesParametersByTheirShape) {
  const std::pair<const char*, const char*> cases[] = {  // parameters in JSON, query
      {R"({})", ""},
      {R"({"b":"2","a":"1"})", "a=1&b=2"},                                   // keys ascending
      {R"({"n":42,"neg":-7,"t":true,"f":false})", "f=0&n=42&neg=-7&t=1"},   // booleans as 1 and 0
      {R"({"x":0.1,"y":1.0,"z":1e100,"w":2.5e-8})", "w=2.5e-08&x=0.1&y=1&z=1e%2B100"},  // shortest round trip
      {R"({"k":null})", "k"},                                                // bare key
      {R"({"a":[1,"two",null]})", "a%5B%5D=1&a%5B%5D=two&a%5B%5D"},
      {R"({"u":{"name":"x","tags":["p","q"]}})", "u%5Bname%5D=x&u%5Btags%5D%5B%5D=p&u%5Btags%5D%5B%5D=q"},
      {R"({"m":[[1,2]]})", "m%5B%5D%5B%5D=1&m%5B%5D%5B%5D=2"},
      {R"({"e":{},"f":[]})", ""},                                            // empty containers vanish
      {R"(["a","b"])", "%5B%5D=a&%5B%5D=b"},
      // "?" and "/" stay, space is %20, the sub-delimiters and gen-delimiters are escaped.
      {R"({"q":"a b/c?d"})", "q=a%20b/c?d"},
      {R"({"s":":#[]@!$&'()*+,;="})", "s=%3A%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
      {R"({"k=&":"~-._"})", "k%3D%26=~-._"},
      {R"({"utf":"é€"})", "utf=%C3%A9%E2%82%AC"},
      {R"({"pct":"100%"})", "pct=100%25"},
  };
  for (const auto& [parameters, query] : cases) {
    EXPECT_EQ(queryStringFromParameters(JSON::parse(parameters)), query) << parameters;
  }
}

TEST(RequestSerializer, URIMethodsAppendTheQueryAndOthersWriteABody) {
  const Object pair(JSON{{"a", 1}, {"b", "x y"}});
  // Method, URL, parameters; the URL, body and Content-Type made of them (null: none).
  const std::tuple<const char*, const char*, Object, const char*, const char*, const char*> cases[] = {
      {"GET", "https://h/p", pair, "https://h/p?a=1&b=x%20y", nullptr, nullptr},
      {"delete", "https://h/p", pair, "https://h/p?a=1&b=x%20y", nullptr, nullptr},  // in any letter case
      {"GET", "https://h/p?z=0#frag", pair, "https://h/p?z=0&a=1&b=x%20y#frag", nullptr, nullptr},
      {"GET", "https://h/p?", pair, "https://h/p?a=1&b=x%20y", nullptr, nullptr},
      {"GET", "https://h/p", Object(JSON("raw=1&x")), "https://h/p?raw=1&x", nullptr, nullptr},  // a string as it is
      {"GET", "https://h/p", Object(JSON::object()), "https://h/p", nullptr, nullptr},
      {"POST", "https://h/p?keep=1", Object(JSON{{"a", {1, 2}}}), "https://h/p?keep=1", "a%5B%5D=1&a%5B%5D=2",
       "application/x-www-form-urlencoded"},
      {"PUT", "https://h/p", Object(bytesFromString("raw")), "https://h/p", "raw", "application/octet-stream"},
      {"PATCH", "https://h/p", Object(), "https://h/p", nullptr, nullptr},
  };
  const auto serializer = HTTPRequestSerializer::serializer();
  auto orNone = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
  for (const auto& [method, url, parameters, expectedURL, body, contentType] : cases) {
    SCOPED_TRACE(std::string(method) + " " + url + " " + parameters.description());
    ErrorPtr error;
    const auto request = serializer->requestWithMethod(method, url, parameters, &error);
    ASSERT_TRUE(request) << (error ? error->description() : "");
    EXPECT_EQ(request->url->absoluteString(), expectedURL);
    EXPECT_EQ(request->HTTPBody ? std::optional(stringFromBytes(*request->HTTPBody)) : std::nullopt, orNone(body));
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), orNone(contentType));
  }
}

TEST(RequestSerializer, UnusableURLsAndParametersAreRefusedWithAnError) {
  const std::tuple<const char*, Object, const char*, std::int64_t> cases[] = {
      {"https://h/p", Object(bytesFromString("raw")), kURLRequestSerializationErrorDomain,
       kURLErrorCannotDecodeContentData},  // bytes have no query form
      {"https://h/p", Object(JSON("a b")), kURLRequestSerializationErrorDomain,
       kURLErrorCannotDecodeContentData},  // a query that leaves no valid URL
      {"", Object(), kURLErrorDomain, kURLErrorBadURL},
      {"http://h/a b", Object(), kURLErrorDomain, kURLErrorBadURL},
      {"http://h:x/", Object(), kURLErrorDomain, kURLErrorBadURL},
  };
  const auto serializer = HTTPRequestSerializer::serializer();
  for (const auto& [url, parameters, domain, code] : cases) {
    ErrorPtr error;
    EXPECT_FALSE(serializer->requestWithMethod("GET", url, parameters, &error)) << url;
    ASSERT_TRUE(error) << url;
    EXPECT_EQ(error->domain(), domain);
    EXPECT_EQ(error->code(), code);
    EXPECT_EQ(error->userInfo().failingURL.value_or(url), url);
    EXPECT_FALSE(serializer->requestWithMethod("GET", url, parameters, nullptr));
  }
}

TEST(RequestSerializer, RequestsCarryTheSettingsAndTheirOwnHeadersWinOverTheDefaults) {
  const auto serializer = HTTPRequestSerializer::serializer();
  serializer->setTimeoutInterval(7.5);
  serializer->setAllowsCellularAccess(false);
  ASSERT_TRUE(serializer->setValue("default", "X-Both"));
  ASSERT_TRUE(serializer->setValue("only-default", "X-Default"));
  URLRequest request = serializer->requestWithMethod("POST", "https://h/", Object(), nullptr).value_or(URLRequest{});
  EXPECT_EQ(request.timeoutInterval, 7.5);
  EXPECT_FALSE(request.allowsCellularAccess);

  request.allHTTPHeaderFields = {{"x-both", "mine"}, {"content-type", "text/plain"}};
  const auto result = serializer->requestBySerializingRequest(request, Object(JSON{{"a", 1}}), nullptr);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->valueForHTTPHeaderField("X-BOTH"), "mine");
  EXPECT_EQ(result->valueForHTTPHeaderField("X-Default"), "only-default");
  EXPECT_EQ(result->valueForHTTPHeaderField("Content-Type"), "text/plain");
  EXPECT_EQ(result->allHTTPHeaderFields.size(), 5u);  // Accept-Language, User-Agent and the three above
}

TEST(RequestSerializer, LineBreaksNeverReachAHeader) {
  const auto serializer = HTTPRequestSerializer::serializer();
  EXPECT_FALSE(serializer->setValue("a\r\nX-Injected: 1", "X-Test"));
  EXPECT_FALSE(serializer->setValue("v", "X-Bad\nName"));
  EXPECT_FALSE(serializer->setValue("a\rb", "X-Return"));
  EXPECT_FALSE(serializer->setValue(std::string_view("a\0b", 3), "X-Nul"));
  EXPECT_EQ(serializer->HTTPRequestHeaders().size(), 2u);  // the defaults only

  // A subclass that writes an unsafe field itself: the request is refused.
  struct Injecting : HTTPRequestSerializer {
    std::optional<URLRequest> requestBySerializingRequest(const URLRequest& request, const Object& parameters,
                                                          ErrorPtr* error) const override {
      auto result = HTTPRequestSerializer::requestBySerializingRequest(request, parameters, error);
      result->setValueForHTTPHeaderField("x\r\nEvil: 1", "X-Injected");
      return result;
    }
  };
  ErrorPtr error;
  EXPECT_FALSE(Injecting().requestWithMethod("POST", "https://h/", Object(), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), kURLRequestSerializationErrorDomain);
  EXPECT_THAT(error->localizedDescription(), ::testing::HasSubstr("X-Injected"));
}

TEST(RequestSerializer, BasicAuthorizationAndItsRemoval) {
  HTTPRequestSerializer serializer;
  serializer.setAuthorizationHeaderFieldWithUsername("Aladdin", "open sesame");  // RFC 7617, section 2
  EXPECT_EQ(serializer.valueForHTTPHeaderField("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  serializer.setAuthorizationHeaderFieldWithUsername("", "");
  EXPECT_EQ(serializer.valueForHTTPHeaderField("Authorization"), "Basic Og==");
  serializer.clearAuthorizationHeader();
  EXPECT_FALSE(serializer.valueForHTTPHeaderField("Authorization"));
}

TEST(RequestSerializer, AcceptLanguageFollowsTheProcessLocale) {
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {  // LC_ALL, LC_MESSAGES, LANG
      {nullptr, nullptr, "de_DE.UTF-8", "de-DE;q=1"},
      {nullptr, "fr_CA.UTF-8@euro", "de_DE.UTF-8", "fr-CA;q=1"},  // LC_MESSAGES before LANG
      {"pt_BR", "fr_CA.UTF-8", "de_DE.UTF-8", "pt-BR;q=1"},       // LC_ALL before both
      {"", nullptr, "ja_JP.eucJP", "ja-JP;q=1"},                  // an empty variable counts as unset
      {"C", nullptr, "de_DE.UTF-8", "en;q=1"},
      {nullptr, nullptr, "C.UTF-8", "en;q=1"},
      {nullptr, nullptr, nullptr, "en;q=1"},
      {nullptr, nullptr, "x\"y", "en;q=1"},  // not a language tag
  };
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  const auto set = [](const char* name, const char* value) { value ? ::setenv(name, value, 1) : ::unsetenv(name); };
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i) {
    if (const char* value = std::getenv(names[i])) saved[i] = value;
  }
  for (const auto& [all, messages, lang, expected] : cases) {
    set("LC_ALL", all);
    set("LC_MESSAGES", messages);
    set("LANG", lang);
    EXPECT_EQ(HTTPRequestSerializer().valueForHTTPHeaderField("Accept-Language"), expected) << (lang ? lang : "-");
  }
  for (int i = 0; i < 3; ++i) set(names[i], saved[i] ? saved[i]->c_str() : nullptr);
}

TEST(RequestSerializer, UserAgentNamesProgramVersionAndSystem) {
  EXPECT_THAT(HTTPRequestSerializer().valueForHTTPHeaderField("User-Agent").value_or(""),
              ::testing::MatchesRegex(R"(vkq_platform_tests/[0-9]+\.[0-9]+\.[0-9]+ \([A-Za-z]+ .+\))"));
}

TEST(RequestSerializer, CopiesAndArchivesKeepTheSettings) {
  HTTPRequestSerializer original;
  original.setValue("1", "X-One");
  original.setTimeoutInterval(12.25);
  original.setAllowsCellularAccess(false);
  original.setHTTPMethodsEncodingParametersInURI({"GET", "OPTIONS"});
  auto settings = [](const HTTPRequestSerializer& serializer) {
    return std::tuple(serializer.HTTPRequestHeaders().description(), serializer.timeoutInterval(),
                      serializer.allowsCellularAccess(), serializer.HTTPMethodsEncodingParametersInURI());
  };
  const auto copy = original.copy();
  EXPECT_EQ(settings(*copy), settings(original));
  copy->setValue("2", "X-One");
  EXPECT_EQ(original.valueForHTTPHeaderField("X-One"), "1");  // copies are independent

  KeyedArchiver archiver, other;
  original.encodeWithCoder(archiver);
  HTTPRequestSerializer restored;
  ASSERT_TRUE(restored.initWithCoder(KeyedUnarchiver::unarchiverWithData(archiver.encodedData()).value()));
  EXPECT_EQ(settings(restored), settings(original));
  other.encodeString("x", "unrelated");
  EXPECT_FALSE(restored.initWithCoder(KeyedUnarchiver::unarchiverWithData(other.encodedData()).value()));
  EXPECT_EQ(settings(restored), settings(original));  // left as it was
}

TEST(RequestSerializer, MultipartRefusesGETAndNonObjectParameters) {
  const auto serializer = HTTPRequestSerializer::serializer();
  EXPECT_THROW(serializer->multipartFormRequestWithMethod("get", "https://h/", Object(), nullptr, nullptr),
               InternalInconsistencyException);
  ErrorPtr error;
  EXPECT_FALSE(serializer->multipartFormRequestWithMethod("POST", "https://h/", Object(JSON::array()), nullptr, &error));
  EXPECT_EQ(error ? error->domain() : "", kURLRequestSerializationErrorDomain);
}

}  // namespace
}  // namespace vkq::platform
