#include "Platform/HTTPRequestSerializer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Platform/Assert.h"

namespace vkq::platform {
namespace {

using ::testing::MatchesRegex;

std::string bodyText(const URLRequest& request) {
  return request.HTTPBody ? stringFromBytes(*request.HTTPBody) : "<no body>";
}

URLRequest built(const HTTPRequestSerializer& serializer, std::string_view method, std::string_view url,
                 const Object& parameters) {
  ErrorPtr error;
  auto request = serializer.requestWithMethod(method, url, parameters, &error);
  EXPECT_TRUE(request) << (error ? error->description() : "");
  return request.value_or(URLRequest{});
}

TEST(QueryString, EncodesParametersByTheirShape) {
  struct Case {
    const char* parameters;  // JSON
    const char* query;
  };
  const Case cases[] = {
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
  for (const auto& c : cases) {
    EXPECT_EQ(queryStringFromParameters(JSON::parse(c.parameters)), c.query) << c.parameters;
  }
}

TEST(RequestSerializer, URIMethodsAppendTheQueryToTheURL) {
  const auto serializer = HTTPRequestSerializer::serializer();
  const Object parameters(JSON{{"a", 1}, {"b", "x y"}});
  for (const char* method : {"GET", "get", "HEAD", "DELETE"}) {
    const URLRequest request = built(*serializer, method, "https://h/p", parameters);
    EXPECT_EQ(request.url->absoluteString(), "https://h/p?a=1&b=x%20y") << method;
    EXPECT_FALSE(request.HTTPBody) << method;
    EXPECT_FALSE(request.allHTTPHeaderFields.contains("Content-Type")) << method;
  }
  EXPECT_EQ(built(*serializer, "GET", "https://h/p?z=0#frag", parameters).url->absoluteString(),
            "https://h/p?z=0&a=1&b=x%20y#frag");
  EXPECT_EQ(built(*serializer, "GET", "https://h/p?", parameters).url->absoluteString(), "https://h/p?a=1&b=x%20y");
  // A JSON string is the query as it is; empty parameters leave the URL alone.
  EXPECT_EQ(built(*serializer, "GET", "https://h/p", Object(JSON("raw=1&x"))).url->absoluteString(),
            "https://h/p?raw=1&x");
  EXPECT_EQ(built(*serializer, "GET", "https://h/p", Object(JSON::object())).url->absoluteString(), "https://h/p");
  EXPECT_EQ(built(*serializer, "GET", "https://h/p", Object()).url->absoluteString(), "https://h/p");
}

TEST(RequestSerializer, URIMethodsRefuseParametersWithoutAQueryForm) {
  const auto serializer = HTTPRequestSerializer::serializer();
  for (const Object& parameters : {Object(bytesFromString("raw")), Object(JSON("a b"))}) {
    ErrorPtr error;
    EXPECT_FALSE(serializer->requestWithMethod("GET", "https://h/p", parameters, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kURLRequestSerializationErrorDomain);
    EXPECT_EQ(error->code(), kURLErrorCannotDecodeContentData);
    EXPECT_FALSE(serializer->requestWithMethod("GET", "https://h/p", parameters, nullptr));
  }
}

TEST(RequestSerializer, OtherMethodsWriteAFormBody) {
  const auto serializer = HTTPRequestSerializer::serializer();
  const URLRequest post = built(*serializer, "POST", "https://h/p?keep=1", Object(JSON{{"a", {1, 2}}}));
  EXPECT_EQ(post.url->absoluteString(), "https://h/p?keep=1");
  EXPECT_EQ(bodyText(post), "a%5B%5D=1&a%5B%5D=2");
  EXPECT_EQ(post.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded");

  const URLRequest bytes = built(*serializer, "PUT", "https://h/p", Object(Bytes{0, 1, 2}));
  EXPECT_EQ(*bytes.HTTPBody, (Bytes{0, 1, 2}));
  EXPECT_EQ(bytes.valueForHTTPHeaderField("Content-Type"), "application/octet-stream");

  const URLRequest none = built(*serializer, "PATCH", "https://h/p", Object());
  EXPECT_FALSE(none.HTTPBody);
  EXPECT_FALSE(none.allHTTPHeaderFields.contains("Content-Type"));
}

TEST(RequestSerializer, TheRequestsOwnHeadersWinOverTheDefaults) {
  const auto serializer = HTTPRequestSerializer::serializer();
  ASSERT_TRUE(serializer->setValue("default", "X-Both"));
  ASSERT_TRUE(serializer->setValue("only-default", "X-Default"));
  URLRequest request;
  request.HTTPMethod = "POST";
  request.url = URL::URLWithString("https://h/");
  request.setValueForHTTPHeaderField("mine", "x-both");
  request.setValueForHTTPHeaderField("text/plain", "content-type");
  const auto result = serializer->requestBySerializingRequest(request, Object(JSON{{"a", 1}}), nullptr);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->valueForHTTPHeaderField("X-BOTH"), "mine");
  EXPECT_EQ(result->valueForHTTPHeaderField("X-Default"), "only-default");
  EXPECT_EQ(result->valueForHTTPHeaderField("Content-Type"), "text/plain");
  EXPECT_TRUE(result->allHTTPHeaderFields.contains("User-Agent"));
  EXPECT_EQ(result->allHTTPHeaderFields.size(), 5u);  // Accept-Language, User-Agent and the three above
}

TEST(RequestSerializer, RequestsCarryTheSerializersSettings) {
  const auto serializer = HTTPRequestSerializer::serializer();
  serializer->setTimeoutInterval(7.5);
  serializer->setAllowsCellularAccess(false);
  const URLRequest request = built(*serializer, "POST", "https://h/", Object());
  EXPECT_EQ(request.HTTPMethod, "POST");
  EXPECT_EQ(request.timeoutInterval, 7.5);
  EXPECT_FALSE(request.allowsCellularAccess);
}

TEST(RequestSerializer, LineBreaksNeverReachAHeader) {
  const auto serializer = HTTPRequestSerializer::serializer();
  EXPECT_FALSE(serializer->setValue("a\r\nX-Injected: 1", "X-Test"));
  EXPECT_FALSE(serializer->setValue("v", "X-Bad\nName"));
  EXPECT_FALSE(serializer->setValue(std::string_view("a\0b", 3), "X-Nul"));
  EXPECT_FALSE(serializer->valueForHTTPHeaderField("X-Test"));
  EXPECT_FALSE(serializer->valueForHTTPHeaderField("X-Bad\nName"));
  ASSERT_TRUE(serializer->setValue("1", "X-Test"));
  ASSERT_TRUE(serializer->setValue(std::nullopt, "x-test"));
  EXPECT_FALSE(serializer->valueForHTTPHeaderField("X-Test"));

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

TEST(RequestSerializer, BasicAuthorization) {
  const auto serializer = HTTPRequestSerializer::serializer();
  serializer->setAuthorizationHeaderFieldWithUsername("Aladdin", "open sesame");  // RFC 7617, section 2
  EXPECT_EQ(serializer->valueForHTTPHeaderField("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  serializer->setAuthorizationHeaderFieldWithUsername("", "");
  EXPECT_EQ(serializer->valueForHTTPHeaderField("Authorization"), "Basic Og==");
  serializer->clearAuthorizationHeader();
  EXPECT_FALSE(serializer->valueForHTTPHeaderField("Authorization"));
}

TEST(RequestSerializer, InvalidURLStringsAreRefused) {
  const auto serializer = HTTPRequestSerializer::serializer();
  for (const char* url : {"", "http://h/a b", "http://h:x/"}) {
    ErrorPtr error;
    EXPECT_FALSE(serializer->requestWithMethod("GET", url, Object(), &error)) << url;
    ASSERT_TRUE(error) << url;
    EXPECT_EQ(error->domain(), kURLErrorDomain);
    EXPECT_EQ(error->code(), kURLErrorBadURL);
    EXPECT_EQ(error->userInfo().failingURL, url);
    EXPECT_FALSE(serializer->requestWithMethod("GET", url, Object(), nullptr));
  }
}

// Sets a locale variable for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RequestSerializer, AcceptLanguageFollowsTheProcessLocale) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", "de-DE;q=1"},
      {nullptr, "fr_CA.UTF-8@euro", "de_DE.UTF-8", "fr-CA;q=1"},
      {"pt_BR", "fr_CA.UTF-8", "de_DE.UTF-8", "pt-BR;q=1"},
      {"", nullptr, "ja_JP.eucJP", "ja-JP;q=1"},
      {"C", nullptr, "de_DE.UTF-8", "en;q=1"},
      {nullptr, nullptr, "POSIX", "en;q=1"},
      {nullptr, nullptr, "C.UTF-8", "en;q=1"},
      {nullptr, nullptr, nullptr, "en;q=1"},
      {nullptr, nullptr, "x\"y", "en;q=1"},
  };
  for (const auto& c : cases) {
    ScopedEnvironment all("LC_ALL", c.lcAll);
    ScopedEnvironment messages("LC_MESSAGES", c.lcMessages);
    ScopedEnvironment lang("LANG", c.lang);
    EXPECT_EQ(HTTPRequestSerializer().valueForHTTPHeaderField("Accept-Language"), c.expected)
        << (c.lang != nullptr ? c.lang : "-");
  }
}

TEST(RequestSerializer, UserAgentNamesProgramVersionAndSystem) {
  const auto agent = HTTPRequestSerializer().valueForHTTPHeaderField("User-Agent");
  ASSERT_TRUE(agent);
  EXPECT_THAT(*agent, MatchesRegex(R"(vkq_request_serializer_tests/[0-9]+\.[0-9]+\.[0-9]+ \([A-Za-z]+ .+\))"));
}

TEST(RequestSerializer, CopiesAndArchivesKeepTheSettings) {
  HTTPRequestSerializer original;
  original.setValue("1", "X-One");
  original.setAuthorizationHeaderFieldWithUsername("u", "p");
  original.setTimeoutInterval(12.25);
  original.setAllowsCellularAccess(false);
  original.setHTTPMethodsEncodingParametersInURI({"GET", "OPTIONS"});

  auto expectSameSettings = [&original](const HTTPRequestSerializer& other) {
    for (const auto& [name, value] : original.HTTPRequestHeaders()) EXPECT_EQ(other.valueForHTTPHeaderField(name), value);
    EXPECT_EQ(other.HTTPRequestHeaders().size(), original.HTTPRequestHeaders().size());
    EXPECT_EQ(other.timeoutInterval(), 12.25);
    EXPECT_FALSE(other.allowsCellularAccess());
    EXPECT_EQ(other.HTTPMethodsEncodingParametersInURI(), (std::set<std::string>{"GET", "OPTIONS"}));
  };
  const auto copy = original.copy();
  expectSameSettings(*copy);
  copy->setValue("2", "X-One");
  EXPECT_EQ(original.valueForHTTPHeaderField("X-One"), "1");  // copies are independent

  KeyedArchiver archiver;
  original.encodeWithCoder(archiver);
  const auto unarchiver = KeyedUnarchiver::unarchiverWithData(archiver.encodedData());
  ASSERT_TRUE(unarchiver);
  HTTPRequestSerializer restored;
  ASSERT_TRUE(restored.initWithCoder(*unarchiver));
  expectSameSettings(restored);

  KeyedArchiver other;
  other.encodeString("x", "unrelated");
  const auto foreign = KeyedUnarchiver::unarchiverWithData(other.encodedData());
  HTTPRequestSerializer untouched;
  untouched.setTimeoutInterval(3);
  EXPECT_FALSE(untouched.initWithCoder(*foreign));
  EXPECT_EQ(untouched.timeoutInterval(), 3);
}

TEST(RequestSerializer, MultipartRefusesGETAndNonObjectParameters) {
  const auto serializer = HTTPRequestSerializer::serializer();
  EXPECT_THROW(serializer->multipartFormRequestWithMethod("get", "https://h/", Object(), nullptr, nullptr),
               InternalInconsistencyException);
  ErrorPtr error;
  EXPECT_FALSE(serializer->multipartFormRequestWithMethod("POST", "https://h/", Object(JSON::array()), nullptr, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), kURLRequestSerializationErrorDomain);
}

}  // namespace
}  // namespace vkq::platform
