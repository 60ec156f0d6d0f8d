// The prediction-service client against the loopback fake: exact requests, answers and texts.
#include "cloud/replicate.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "cloud/http_client.hpp"
#include "tests/fakes/prediction_fake.hpp"
#include "tests/fakes/stubborn_service.hpp"
#include "db/test_fixture.hpp"
#include "db/user_settings.hpp"
#include "tests/temp_dir.hpp"

namespace zel::cloud {
namespace {

using fakes::PredictionFake;
using fakes::ScriptedReply;

// The settings lambda holds its own copies of both tokens, so the client doesn't depend on the
// caller's arguments. A token of nullopt means none is configured, while an empty string still
// counts as a token and is sent, as the "refused token" case below relies on. The clock stays at
// its default, so tests that poll replace it.
ReplicateClient client_for(const PredictionFake& fake, std::optional<std::string> token,
                           std::optional<std::string> hf = std::nullopt) {
  ReplicateClient c;
  c.base_url = fake.base_url();
  c.settings = [token, hf]() -> Result<TokenSettings> { return TokenSettings{token, hf}; };
  return c;
}

// A clock that moves only when the poll waits, so deadlines pass without real waiting.
// Each wait moves it by `step` (the asked-for time by default).
struct FakeClock {
  // Zero stands for "not set": clock() then moves the time by whatever wait was asked for.
  std::chrono::milliseconds step{0};
  // Held through a shared pointer because the closures made by clock() are copied into the client
  // and must all move one and the same time.
  std::shared_ptr<std::chrono::steady_clock::time_point> t =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{});
  std::shared_ptr<int> sleeps = std::make_shared<int>(0);
  // The closures capture copies of the pointers and not this, which lets a test write
  // FakeClock{}.clock() and drop the temporary while the client goes on using its clock.
  PollClock clock() const {
    auto tp = t;
    auto n = sleeps;
    auto by = step;
    // The first closure reads the time and the second stands in for sleeping: it moves the time,
    // counts the call and returns at once. With a step of one minute, a wait of any length moves
    // the time by one minute.
    return PollClock{[tp] { return *tp; }, [tp, n, by](std::chrono::milliseconds d) {
                       *tp += by.count() ? by : d;
                       ++*n;
                     }};
  }
};

// GoogleTest builds a new fixture object for each test, so the fake's numbering starts again and
// tests can expect fixed names such as file1, pred1 and req-1.
class CloudTest : public ::testing::Test {
 protected:
  // Binary mode keeps the bytes as given. The temporary stream closes at the end of its statement,
  // so the content is on disk before the path is returned.
  std::string write_file(const std::string& name, const std::string& bytes) {
    auto p = dir_.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  PredictionFake fake_;
  test::TempDir dir_;
};

TEST_F(CloudTest, UploadSendsOneMultipartPartAndAnswersTheGetAddress) {
  // The length is passed because the literal holds a zero byte, at which the plain constructor
  // would stop after "ID3". It is 3 + 3 + 4 = 10 bytes, and the 0x00 and 0xFF show that the upload
  // is not treated as text.
  std::string audio("ID3\x00\x01\xFFtone", 10);
  std::string path = write_file("hearing 1.mp3", audio);
  auto r = upload_file_to_replicate(client_for(fake_, "r8-secret"), path);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, fake_.base_url() + "/v1/files/file1");
  EXPECT_EQ(fake_.uploaded_file(*r), audio);

  auto reqs = fake_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& q = reqs[0];
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.target, "/v1/files");
  EXPECT_EQ(q.header("Authorization"), "Token r8-secret");
  std::string type = q.header("Content-Type").value_or("");
  // rfind with position 0 matches only at the start, so this is a prefix test.
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
  // The client picks the boundary, so it is read back from the header, after the 30 characters of
  // the prefix checked above, and then used to build the expected body.
  std::string boundary = type.substr(30);
  // Comparing the whole body fixes the line breaks, the quoted file name with its space, and the
  // closing delimiter with its two extra dashes. A second part or a stray byte would fail here.
  EXPECT_EQ(q.body, "--" + boundary + "\r\n" +
                        "Content-Disposition: form-data; name=\"content\"; filename=\"hearing 1.mp3\"\r\n" +
                        "Content-Type: application/octet-stream\r\n\r\n" + audio + "\r\n--" + boundary + "--\r\n");
}

TEST_F(CloudTest, UploadFailures) {
  std::string path = write_file("a.wav", "RIFF");
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::string file;
    std::optional<ScriptedReply> reply;
    std::string expected;  // exact, or a prefix when ending with "…"
    // The number of requests the fake must have seen: 0 shows that the call failed before sending,
    // and 1 shows that a failed upload is not repeated.
    size_t requests;
  };
  const std::string missing = (dir_.path() / "missing.wav").string();
  // The first case passes the missing file as well, so its token message proves which check comes
  // first. The JSON columns point at the brace that closes the incomplete object: in {"urls":{}}
  // the inner closing brace is character 10, and in {"id":"f"} so is the outer one.
  const Case cases[] = {
      {"no token, checked before the file", std::nullopt, missing, std::nullopt, "Replicate token not configured", 0},
      {"missing file", "t", missing, std::nullopt, "Failed to read file: No such file or directory (os error 2)", 0},
      {"refused token", "", path, ScriptedReply::answer(401, R"({"detail":"Invalid token."})"),
       R"(File upload failed: 401 Unauthorized - {"detail":"Invalid token."})", 1},
      {"status without a phrase", "t", path, ScriptedReply::answer(599, "boom"), "File upload failed: 599 <unknown status code> - boom", 1},
      {"answer without get", "t", path, ScriptedReply::answer(201, R"({"urls":{}})"),
       "Invalid JSON: missing field `get` at line 1 column 10", 1},
      {"answer without urls", "t", path, ScriptedReply::answer(201, R"({"id":"f"})"),
       "Invalid JSON: missing field `urls` at line 1 column 10", 1},
      {"dropped connection", "t", path, ScriptedReply::dropped(), "HTTP error: …", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fake for each case keeps the request counts apart and leaves the fixture's own fake_
    // untouched for the check after the loop.
    PredictionFake fake;
    if (c.reply) fake.script("POST", "/v1/files", *c.reply);
    auto r = upload_file_to_replicate(client_for(fake, c.token), c.file);
    ASSERT_FALSE(r.ok());
    std::string_view want = c.expected;
    // The ellipsis takes three bytes in UTF-8, hence the 3 here and in the lengths below.
    if (want.size() >= 3 && want.substr(want.size() - 3) == "…") {
      EXPECT_EQ(r.error().rfind(want.substr(0, want.size() - 3), 0), 0u) << r.error();
      // Some detail must follow the prefix. For "HTTP error: " that means more than 12 bytes, so
      // an empty reason would fail.
      EXPECT_GT(r.error().size(), want.size() - 3);
    } else {
      EXPECT_EQ(r.error(), want);
    }
    EXPECT_EQ(fake.requests().size(), c.requests);
  }
  // A file name that is not UTF-8 is refused after the read and before any request.
  std::string bad = write_file("bad\xFF.mp3", "x");
  auto r = upload_file_to_replicate(client_for(fake_, "t"), bad);
  EXPECT_EQ(r.ok() ? "" : r.error(), "Invalid file name");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(CloudTest, SettingsFailureEndsEveryCallBeforeAnyRequest) {
  ReplicateClient c = client_for(fake_, "t");
  // The error text is expected back unchanged from all four calls, with none of the prefixes that
  // they put before HTTP errors.
  c.settings = []() -> Result<TokenSettings> { return err("Invalid path: project root"); };
  // The arguments carry a token of their own, which shows that create reads the settings even when
  // it would not need the stored token.
  CreatePredictionArgs a{"https://x/a.mp3", std::nullopt, "v", "arg-token", "", "", std::nullopt};
  EXPECT_EQ(create_replicate_prediction(c, a).error(), "Invalid path: project root");
  EXPECT_EQ(get_replicate_prediction(c, "p").error(), "Invalid path: project root");
  // The file does not exist either, so getting the settings error proves that the settings are
  // read before the file.
  EXPECT_EQ(upload_file_to_replicate(c, "/nonexistent").error(), "Invalid path: project root");
  EXPECT_EQ(run_replicate_llm(c, {"s", "u", std::nullopt}).error(), "Invalid path: project root");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(CloudTest, CreateSendsTheRecognitionBodyWithSortedKeys) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> stored_hf;
    std::string api_token;
    std::string hf_token;
    std::optional<std::string> webhook;
    std::string auth;
    std::string body;
  };
  // The expected body is split right before the value of huggingface_access_token, so each case
  // can put in its own. The keys run in alphabetical order, and a new or renamed field has to be
  // added here in its sorted place.
  const std::string input_head = R"({"input":{"align_output":true,"audio_file":"https://files/a.mp3","batch_size":2,)"
                                 R"("debug":false,"diarization":true,"huggingface_access_token":)";
  const std::string input_tail = R"(,"initial_prompt":"Names: Ann","language":"en","language_detection_max_tries":5,)"
                                 R"("language_detection_min_prob":0,"temperature":0,"vad_offset":0.363,"vad_onset":0.5})";
  // A non-empty argument token beats the stored one, and an empty argument falls back to it. When
  // neither source has a diarisation token, the key is still sent with an empty text. An absent
  // webhook leaves out both webhook keys, while an empty one keeps both.
  const Case cases[] = {
      {"argument token wins, stored diarisation token", "stored", "hf-stored", "arg", "", std::nullopt, "Token arg",
       input_head + R"("hf-stored")" + input_tail + R"(,"version":"ver1"})"},
      {"stored token when the argument is empty", "stored", std::nullopt, "", "hf-arg", std::nullopt, "Token stored",
       input_head + R"("hf-arg")" + input_tail + R"(,"version":"ver1"})"},
      {"no diarisation token anywhere", "stored", std::nullopt, "", "", std::nullopt, "Token stored",
       input_head + R"("")" + input_tail + R"(,"version":"ver1"})"},
      {"empty webhook still asks for the callback", "stored", "", "", "", "", "Token stored",
       input_head + R"("")" + input_tail +
           R"(,"version":"ver1","webhook":"","webhook_events_filter":["completed"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PredictionFake fake;
    // "Names: Ann" comes back as initial_prompt, but the last value, "Judge: X", is in none of the
    // expected bodies, so the exact comparison also proves that it is not sent.
    CreatePredictionArgs a{"https://files/a.mp3", c.webhook, "ver1", c.api_token, c.hf_token, "Names: Ann",
                           std::string("Judge: X")};
    auto r = create_replicate_prediction(client_for(fake, c.stored, c.stored_hf), a);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->id, "pred1");
    EXPECT_EQ(r->status, "starting");
    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/v1/predictions");
    EXPECT_EQ(reqs[0].header("Authorization"), c.auth);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].body, c.body);
  }
}

TEST_F(CloudTest, CreateFailures) {
  CreatePredictionArgs a{"https://files/a.mp3", std::nullopt, "v", "", "", "", std::nullopt};
  // Both sources are empty here: the argument token is "" and nothing is stored.
  EXPECT_EQ(create_replicate_prediction(client_for(fake_, std::nullopt), a).error(), "Replicate token not configured");
  EXPECT_TRUE(fake_.requests().empty());

  fake_.script("POST", "/v1/predictions", ScriptedReply::answer(422, R"({"detail":"bad version"})"));
  EXPECT_EQ(create_replicate_prediction(client_for(fake_, "t"), a).error(),
            R"(Replicate API error: 422 Unprocessable Entity - {"detail":"bad version"})");
  // A scripted reply serves one request, so the path is scripted again for the second call. A 201
  // without status is still an error, reported at the closing brace, which is character 11 of
  // {"id":"p1"}.
  fake_.script("POST", "/v1/predictions", ScriptedReply::answer(201, R"({"id":"p1"})"));
  EXPECT_EQ(create_replicate_prediction(client_for(fake_, "t"), a).error(),
            "Invalid JSON: missing field `status` at line 1 column 11");
}

TEST_F(CloudTest, PredictionMovesToSucceededWithTheServiceTimeStamps) {
  CreatePredictionArgs a{"https://files/a.mp3", std::nullopt, "v", "", "", "", std::nullopt};
  auto c = client_for(fake_, "t");
  auto created = create_replicate_prediction(c, a);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_TRUE(created->createdAt.has_value());
  EXPECT_EQ(created->requestId, "req-1");

  std::vector<std::string> seen;
  ReplicatePrediction last;
  // By default the fake reports "processing" once before it succeeds, so two fetches see both
  // states.
  for (int i = 0; i < 2; ++i) {
    auto got = get_replicate_prediction(c, created->id);
    ASSERT_TRUE(got.ok()) << got.error();
    seen.push_back(got->status);
    // take() hands the value over, so the status has to be read from got before this line.
    last = got.take();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"processing", "succeeded"}));
  EXPECT_EQ(last.output, PredictionFake::default_whisperx_output());
  EXPECT_TRUE(last.startedAt.has_value());
  EXPECT_TRUE(last.completedAt.has_value());
  // Requests are numbered from the create call: that was req-1, and the two fetches are req-2 and
  // req-3.
  EXPECT_EQ(last.requestId, "req-3");
  EXPECT_EQ(fake_.requests().back().target, "/v1/predictions/pred1");
  EXPECT_EQ(fake_.requests().back().header("Authorization"), "Token t");
  // A GET carries no body, so it must not announce a content type.
  EXPECT_FALSE(fake_.requests().back().header("Content-Type").has_value());
}

TEST_F(CloudTest, GetReadsAndAnswersExactly) {
  auto c = client_for(fake_, "t");
  // The reply mixes spellings, createdAt beside started_at, and both must be understood. It also
  // names a requestId in the body, which has to win over the one the fake sends with its answer.
  fake_.script("GET", "/v1/predictions/",
               ScriptedReply::answer(200, R"({"id":"p","status":"succeeded","requestId":"from-body","createdAt":"c1","started_at":"s",
                                      "output":null,"input":{"x":1}})"));
  // The id must stay a single path segment, so its slash and space are percent-encoded, while dots
  // next to other characters are left alone.
  auto r = get_replicate_prediction(c, "a/b c..");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fake_.requests().back().target, "/v1/predictions/a%2Fb%20c..");
  // Fields missing from the reply are written as null, started_at comes out as startedAt, and the
  // unknown "input" is dropped.
  EXPECT_EQ(json::to_json(*r),
            R"({"id":"p","status":"succeeded","output":null,"error":null,"metrics":null,"usage":null,)"
            R"("createdAt":"c1","startedAt":"s","completedAt":null,"requestId":"from-body"})");

  // An id of just two dots would mean the parent directory in a URL, so here the dots themselves
  // are encoded. The scripted reply is used up by now, and the 404 is the fake's own answer.
  EXPECT_EQ(get_replicate_prediction(c, "..").error(), R"(Prediction fetch failed: 404 Not Found - {"detail":"Not found."})");
  EXPECT_EQ(fake_.requests().back().target, "/v1/predictions/%2E%2E");

  // 0x7F is a control character. A request id containing it is dropped, yet the call itself
  // succeeds. The scripted body has no requestId, so nothing else could fill the field.
  fake_.set_request_id("bad\x7Fid");
  fake_.script("GET", "/v1/predictions/", ScriptedReply::answer(200, R"({"id":"p","status":"processing"})"));
  auto unsafe = get_replicate_prediction(c, "p");
  ASSERT_TRUE(unsafe.ok()) << unsafe.error();
  EXPECT_EQ(unsafe->requestId, std::nullopt);

  EXPECT_EQ(get_replicate_prediction(client_for(fake_, std::nullopt), "p").error(), "Replicate token not configured");
}

TEST_F(CloudTest, HeaderValuesWithLineBreaksAreNeverSent) {
  // Sent as it stands, the part after the line break would become a header line of its own.
  auto c = client_for(fake_, "tok\r\nX-Injected: 1");
  EXPECT_EQ(get_replicate_prediction(c, "p").error(), "HTTP error: invalid header value");
  // The cause is the same as above, but each call puts its own prefix before it.
  EXPECT_EQ(run_replicate_llm(c, {"s", "u", std::nullopt}).error(), "HTTP error creating prediction: invalid header value");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(CloudTest, LlmRunPollsUntilSucceededAndJoinsTheOutput) {
  FakeClock fc;
  auto c = client_for(fake_, "t");
  c.clock = fc.clock();
  fake_.set_processing_polls(2);
  // The scripted 500 answers the first poll and does not end the run. The fake's own sequence
  // follows: two times "processing", then "succeeded".
  fake_.script("GET", "/v1/predictions/", ScriptedReply::answer(500, "busy"));
  auto r = run_replicate_llm(c, {"Be brief.", "Q: hi", std::nullopt});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text, "Hello there.");
  EXPECT_EQ(r->predictionId, "pred1");
  EXPECT_EQ(r->predictionStatus, "succeeded");
  EXPECT_EQ(r->model, "meta/meta-llama-3-70b-instruct");
  // The request id reported is that of the create call, not of a later poll.
  EXPECT_EQ(r->requestId, "req-1");
  EXPECT_TRUE(r->predictionCompletedAt.has_value());
  EXPECT_EQ(r->metrics, (json::Value{{"input_token_count", 12}, {"output_token_count", 3}, {"predict_time", 0.8}}));
  // Each poll is preceded by one wait, so four waits plus the create request give the five
  // requests checked below.
  EXPECT_EQ(*fc.sleeps, 4);  // the 500, two "processing" and the "succeeded"

  auto reqs = fake_.requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].target, "/v1/models/meta/meta-llama-3-70b-instruct/predictions");
  EXPECT_EQ(reqs[0].body,
            R"({"input":{"max_tokens":16384,"prompt":"Q: hi","system_prompt":"Be brief.","temperature":0.1,"top_p":0.9}})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  for (size_t i = 1; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].target, "/v1/predictions/pred1");
}

TEST_F(CloudTest, LlmOutputForms) {
  struct Case {
    const char* name;
    json::Value output;
    std::optional<std::string> text;  // none: the run fails with the output error
  };
  // Text items are joined without a separator, and other items are skipped: "a", 1, "b", null, "c"
  // gives "abc". An empty list is a success with empty text, whereas a missing output is an error.
  const Case cases[] = {
      {"a text", "whole answer", "whole answer"},
      {"texts and numbers", json::Value::array({"a", 1, "b", nullptr, "c"}), "abc"},
      {"empty list", json::Value::array(), ""},
      {"an object", json::Value{{"text", "x"}}, std::nullopt},
      {"no output", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PredictionFake fake;
    // With no "processing" answers, the first poll already carries the output.
    fake.set_processing_polls(0);
    fake.set_llm_output(c.output);
    auto client = client_for(fake, "t");
    client.clock = FakeClock{}.clock();
    auto r = run_replicate_llm(client, {"s", "u", std::string("owner/model")});
    if (c.text) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->text, *c.text);
      EXPECT_EQ(r->model, "owner/model");
    } else {
      EXPECT_EQ(r.ok() ? "" : r.error(), "Unexpected output format from LLM");
    }
  }
}

TEST_F(CloudTest, LlmRunFailures) {
  struct Case {
    const char* name;
    // Prepares the fake before the client makes its first request.
    std::function<void(PredictionFake&)> setup;
    std::optional<std::string> model;
    std::string expected;  // exact, or a prefix when ending with "…"
  };
  // The final status goes into the message, with "Unknown error" where the service gave no text.
  // An id that isn't a string, as in {"id":7}, counts as no id. Unlike the 500 in the test above,
  // a dropped connection or broken JSON during a poll ends the run at once. Scripts for
  // "/v1/models/" match by the start of the path.
  const Case cases[] = {
      {"prediction failed without error text", [](PredictionFake& f) { f.set_outcome("failed"); }, std::nullopt,
       "LLM prediction failed: Unknown error"},
      {"prediction canceled with a text", [](PredictionFake& f) { f.set_outcome("canceled", "stopped by user"); },
       std::nullopt, "LLM prediction canceled: stopped by user"},
      {"never finishes", [](PredictionFake& f) { f.set_processing_polls(-1); }, std::nullopt,
       "LLM prediction timed out after 5 minutes"},
      {"create refused", [](PredictionFake& f) { f.script("POST", "/v1/models/", ScriptedReply::answer(402, "pay")); },
       std::nullopt, "Replicate API error (402 Payment Required): pay"},
      {"create not JSON", [](PredictionFake& f) { f.script("POST", "/v1/models/", ScriptedReply::answer(201, "<html>")); },
       std::nullopt, "Invalid JSON from create: …"},
      {"create without id", [](PredictionFake& f) { f.script("POST", "/v1/models/", ScriptedReply::answer(201, R"({"id":7})")); },
       std::nullopt, "No prediction id in response"},
      {"create dropped", [](PredictionFake& f) { f.script("POST", "/v1/models/", ScriptedReply::dropped()); },
       std::nullopt, "HTTP error creating prediction: …"},
      {"poll dropped", [](PredictionFake& f) { f.script("GET", "/v1/predictions/", ScriptedReply::dropped()); },
       std::nullopt, "Poll HTTP error: …"},
      {"poll not JSON", [](PredictionFake& f) { f.script("GET", "/v1/predictions/", ScriptedReply::answer(200, "{")); },
       std::nullopt, "Poll JSON error: …"},
      {"empty model puts two slashes in the path",
       [](PredictionFake& f) { f.script("POST", "/v1/models//predictions", ScriptedReply::answer(404, "no model")); },
       std::string(), "Replicate API error (404 Not Found): no model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PredictionFake fake;
    c.setup(fake);
    // A minute per wait: the deadline passes after a few polls.
    FakeClock fc{std::chrono::minutes(1)};
    auto client = client_for(fake, "t");
    client.clock = fc.clock();
    auto r = run_replicate_llm(client, {"s", "u", c.model});
    ASSERT_FALSE(r.ok());
    std::string_view want = c.expected;
    if (want.size() >= 3 && want.substr(want.size() - 3) == "…") {
      EXPECT_EQ(r.error().rfind(want.substr(0, want.size() - 3), 0), 0u) << r.error();
      EXPECT_GT(r.error().size(), want.size() - 3) << r.error();
    } else {
      EXPECT_EQ(r.error(), want);
    }
    // Wrapping the name in a std::string compares the text; two char pointers would be compared by
    // address.
    if (std::string(c.name) == "never finishes") {
      EXPECT_EQ(*fc.sleeps, 6);  // polls at 1, 2, 3, 4, 5 and 6 minutes; 6 > 5 ends it
    }
  }
  PredictionFake fake;
  // This message is longer than that of the other calls; the escaped bytes are the UTF-8 form of
  // an arrow.
  EXPECT_EQ(run_replicate_llm(client_for(fake, std::nullopt), {"s", "u", std::nullopt}).error(),
            "Replicate token not configured. Add one in Settings \xE2\x86\x92 API Tokens.");
}

TEST_F(CloudTest, TokensNeverReachTheLog) {
  std::ostringstream out;
  auto old = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  // At trace level even the most detailed messages reach the captured stream.
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  auto c = client_for(fake_, "r8_TOPSECRET", "hf_TOPSECRET");
  c.clock = FakeClock{}.clock();
  fake_.set_processing_polls(0);
  std::string path = write_file("a.mp3", "x");
  auto url = upload_file_to_replicate(c, path);
  // Failures are replaced by placeholder values instead of ending the test here, because an early
  // return would leave the default logger writing to a stream that no longer exists.
  auto created = create_replicate_prediction(c, {url.ok() ? *url : "", std::nullopt, "v", "", "", "", std::nullopt});
  auto got = get_replicate_prediction(c, created.ok() ? created->id : "x");
  auto llm = run_replicate_llm(c, {"s", "u", std::nullopt});
  // Restored before the first check, so failing checks can't skip it.
  spdlog::set_default_logger(old);
  EXPECT_TRUE(url.ok() && created.ok() && got.ok() && llm.ok());
  // Finding this line proves that the capture works; without it, the search for the tokens would
  // also pass on an empty log.
  EXPECT_NE(out.str().find("Uploading file to Replicate: " + path), std::string::npos) << out.str();
  // Both tokens end in the same word, so one search covers the two.
  EXPECT_EQ(out.str().find("TOPSECRET"), std::string::npos) << out.str();
}

TEST(CloudBaseUrl, OnlyHttpsOrLoopbackOverridesTheConstant) {
  // Plain http is accepted for loopback hosts alone, and the host must match as a whole:
  // 127.0.0.1.example.org merely begins like one. A path is allowed, but a query or a user name is
  // not.
  const std::pair<const char*, bool> cases[] = {
      {"https://gateway.example.org", true},      {"https://gateway.example.org/replicate/", true},
      {"http://127.0.0.1:8080", true},            {"http://127.3.4.5", true},
      {"http://localhost:9", true},               {"http://[::1]:9", true},
      {"http://10.0.0.1", false},                 {"http://example.org", false},
      {"http://127.0.0.1.example.org", false},    {"ftp://127.0.0.1", false},
      {"file:///etc/passwd", false},              {"https://gateway.example.org/?x=1", false},
      {"https://user:pw@gateway.example.org", false}, {"not a url", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(base_url_allowed(url), allowed) << url;

  {
    // The trailing slash is removed, so that paths starting with a slash can be appended. The
    // block limits the guard to this one check.
    test::EnvGuard env("ZEL_REPLICATE_BASE_URL", "http://127.0.0.1:5000/");
    EXPECT_EQ(replicate_base_url(), "http://127.0.0.1:5000");
  }
  {
    // A refused address falls back to the constant and raises no error.
    test::EnvGuard env("ZEL_REPLICATE_BASE_URL", "http://attacker.example");
    EXPECT_EQ(replicate_base_url(), kReplicateBaseUrl);
  }
  test::EnvGuard env("ZEL_REPLICATE_BASE_URL", std::nullopt);
  EXPECT_EQ(replicate_base_url(), kReplicateBaseUrl);
}

class StoredTokensTest : public db::testing::DbTest {};

TEST_F(StoredTokensTest, CommandsUseTheStoredTokensAndTheOverriddenAddress) {
  PredictionFake fake;
  // Must come before default_client(), which reads the address when it builds the client.
  test::EnvGuard env("ZEL_REPLICATE_BASE_URL", fake.base_url());
  // No token is stored yet, and the missing token is reported before the missing file.
  EXPECT_EQ(upload_file_to_replicate(default_client(), "/nonexistent").error(), "Replicate token not configured");

  UserSettings settings;
  settings.replicateToken = "r8_stored";
  settings.hfToken = "hf_stored";
  ASSERT_TRUE(db::update_user_settings(settings).ok());
  // The argument tokens are empty, so both the header and the body must take the values just
  // stored.
  auto created = create_replicate_prediction(default_client(), {"https://f/a.mp3", std::nullopt, "v", "", "", "", std::nullopt});
  ASSERT_TRUE(created.ok()) << created.error();
  auto reqs = fake.requests();
  // Just one request: the failed upload above sent nothing.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Token r8_stored");
  EXPECT_NE(reqs[0].body.find(R"("huggingface_access_token":"hf_stored")"), std::string::npos) << reqs[0].body;
}

TEST(CloudStatusText, StandardPhrasesAndUnknownCodes) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  // The phrase is expected without the hyphen that the HTTP standard uses.
  EXPECT_EQ(status_text(203), "203 Non Authoritative Information");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

// Kilobytes of a line of /proc/self/status ("VmHWM", "VmRSS").
long status_kib(const std::string& key) {
  // Lines look like "VmRSS:    1234 kB". The text after the colon goes to stol, which skips the
  // blanks and stops at the unit, giving 1234. If the file or the key is missing, the result is
  // -1.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

TEST(CloudLimits, AnAnswerWithoutEndEndsTheCallWithinItsCapAndMemory) {
  // This service keeps sending body data, so the call can end only through the client's own limit.
  fakes::StubbornService huge(fakes::Misbehaviour::Endless);
  ReplicateClient c;
  c.base_url = huge.base_url();
  c.settings = []() -> Result<TokenSettings> { return TokenSettings{"t", std::nullopt}; };
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak counts from here
  // Read after the peak was reset, so the difference from VmHWM at the end is what this call
  // added. Both values are in KiB, which makes the bound of 256 << 10 equal to 256 MiB.
  const long resting = status_kib("VmRSS");
  auto from = std::chrono::steady_clock::now();
  auto r = get_replicate_prediction(c, "p");
  auto took = std::chrono::steady_clock::now() - from;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "HTTP error: the answer is larger than 64 MB");
  EXPECT_LT(took, std::chrono::seconds(60));
  // The bound of 96 MiB lies above the 64 MB cap because the service may have sent data that was
  // still in buffers when the client stopped reading.
  EXPECT_LE(huge.body_bytes_sent(), uint64_t{96} << 20);
  // The answer is held at most to its cap (a string that grows by doubling, and one copy).
  EXPECT_LT(status_kib("VmHWM") - resting, 256 << 10);
}

}  // namespace
}  // namespace zel::cloud
