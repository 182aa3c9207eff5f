#include "Platform/Serialization/HTTPRequestSerializer.h"

#include <gtest/gtest.h>

namespace vkq::platform {
namespace {

TEST(QueryString, EncodesParametersByTheirShape) {
  const std::pair<const char*, const char*> cases[] = {  // parameters in JSON, query
      {R"({"n":42,"neg":-7,"t":true,"f":false})", "f=0&n=42&neg=-7&t=1"},   // keys ascending, booleans as 1 and 0
      {R"({"x":0.1,"y":1.0,"z":1e100,"w":2.5e-8})", "w=2.5e-08&x=0.1&y=1&z=1e%2B100"},  // shortest round trip
      {R"({"k":null})", "k"},                                                // bare key
      {R"({"a":[1,"two",null]})", "a%5B%5D=1&a%5B%5D=two&a%5B%5D"},
      {R"({"u":{"name":"x","tags":["p","q"]}})", "u%5Bname%5D=x&u%5Btags%5D%5B%5D=p&u%5Btags%5D%5B%5D=q"},
      // "?" and "/" stay, space is %20, the sub-delimiters and gen-delimiters are escaped.
      {R"({"q":"a b/c?d"})", "q=a%20b/c?d"},
      {R"({"s":":#[]@!$&'()*+,;="})", "s=%3A%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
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
      // In any letter case; the URL's own query and fragment stay.
      {"delete", "https://h/p?z=0#frag", pair, "https://h/p?z=0&a=1&b=x%20y#frag", nullptr, nullptr},
      {"POST", "https://h/p?keep=1", Object(JSON{{"a", {1, 2}}}), "https://h/p?keep=1", "a%5B%5D=1&a%5B%5D=2",
       "application/x-www-form-urlencoded"},
      {"PUT", "https://h/p", Object(bytesFromString("raw")), "https://h/p", "raw", "application/octet-stream"},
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
  };
  const auto serializer = HTTPRequestSerializer::serializer();
  for (const auto& [url, parameters, domain, code] : cases) {
    ErrorPtr error;
    EXPECT_FALSE(serializer->requestWithMethod("GET", url, parameters, &error)) << url;
    ASSERT_TRUE(error) << url;
    EXPECT_EQ(std::tuple(error->domain(), error->code(), error->userInfo().failingURL.value_or(url)),
              std::tuple(domain, code, url));
  }
}

TEST(RequestSerializer, RequestsCarryTheSettingsAndTheirOwnHeadersWinOverTheDefaults) {
  const auto serializer = HTTPRequestSerializer::serializer();
  serializer->setTimeoutInterval(7.5);
  serializer->setAllowsCellularAccess(false);
  serializer->setMaximumBodyLength(4096);
  ASSERT_TRUE(serializer->setValue("default", "X-Both"));
  serializer->setAuthorizationHeaderFieldWithUsername("Aladdin", "open sesame");  // RFC 7617, section 2
  URLRequest request = serializer->requestWithMethod("POST", "https://h/", Object(), nullptr).value_or(URLRequest{});
  EXPECT_EQ(std::tuple(request.timeoutInterval, request.allowsCellularAccess, request.maximumBodyLength),
            std::tuple(7.5, false, 4096u));
  EXPECT_EQ(request.valueForHTTPHeaderField("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

  serializer->clearAuthorizationHeader();
  request.allHTTPHeaderFields = {{"x-both", "mine"}};
  const auto result = serializer->requestBySerializingRequest(request, Object(JSON{{"a", 1}}), nullptr);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->valueForHTTPHeaderField("X-BOTH"), "mine");
  EXPECT_EQ(result->allHTTPHeaderFields.size(), 4u);  // Accept-Language, User-Agent, Content-Type and X-Both

  // Line breaks never reach a header.
  serializer->setValue(std::nullopt, "X-Both");
  EXPECT_FALSE(serializer->setValue("a\r\nX-Injected: 1", "X-Test") || serializer->setValue("v", "X-Bad\nName") ||
               serializer->setValue(std::string_view("a\0b", 3), "X-Nul"));
  EXPECT_EQ(serializer->HTTPRequestHeaders().size(), 2u);  // the defaults only
}

TEST(RequestSerializer, AcceptLanguageFollowsTheProcessLocale) {
  ::setenv("LC_ALL", "", 1);  // an empty variable counts as unset
  ::setenv("LC_MESSAGES", "pt_BR.UTF-8@euro", 1);
  ::setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(HTTPRequestSerializer::acceptLanguageFromEnvironment(), "pt-BR;q=1");
  ::setenv("LC_MESSAGES", "x\"y", 1);  // not a language tag
  EXPECT_EQ(HTTPRequestSerializer::acceptLanguageFromEnvironment(), "en;q=1");
}

}  // namespace
}  // namespace vkq::platform
