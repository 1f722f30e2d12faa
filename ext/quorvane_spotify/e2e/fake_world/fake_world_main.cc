// qs_fake_world: the service's side for the end-to-end tests, in a process of
// its own (the library under test holds the generated message code, and a
// process must not hold it twice).
//
//   qs_fake_world ENDPOINTS_FILE [--tone-seconds N] [--cdn-http2] [--tone-hiss|--tone-noise]
//
// Runs the access point (behind a relay), the service's HTTPS routes with a
// certificate authority of its own, the content server (plain HTTP/1.1, or
// with --cdn-http2 HTTP/2 over TLS under the service's authority) and a
// browser that follows the sign-in redirect. Writes its endpoints to
// ENDPOINTS_FILE (read by the library's test variant), then prints "ready".
// With --tone-hiss a quiet hiss lies under the tones, and their file is about
// as dense as music; with --tone-noise a louder noise, and it is as dense as
// a stream of some 330 kbit/s.
// The playable tracks are 1 (the tone file, which the cdn- actions below act
// on) and 4 (the same tones from a file of its own, at /audio/echo).
// Each line on standard input is an action, answered by one line:
//   drop               reset the access-point connections ("dropped N")
//   refuse on|off      turn new access-point connections away, or not
//   late MS            answer the service's routes MS milliseconds late
//   browser hold|follow  take sign-in addresses without following them, or follow
//   cdn-rate BYTES     throttle each of the content server's answers to BYTES
//                      a second (0: no limit)
//   cdn-bandwidth BYTES  the content server's answers share one link of BYTES
//                      a second, as requests side by side do (0: no limit)
//   cdn-refuse N       let the content server's next N answers through, then
//                      answer every request 503
//   cdn-outage KIND MS [N]  let the next N answers through (0 by default), then
//                      refuse every request for MS milliseconds from the first
//                      refusal: KIND 503, 404, 429/VALUE (Retry-After VALUE),
//                      close (the connection closes unanswered) or silent (no
//                      answer at all, the connection held open until the
//                      client closes it); or, KIND cut, cut every body halfway,
//                      or, KIND stall, send the head and half of every body,
//                      then nothing more (the connection held open); then serve
//   cdn-stall N        let the next N answers through, then never answer
//   cdn-trickle AFTER_MS MS [EVERY_MS [BYTES]]  from AFTER_MS milliseconds on,
//                      for MS, the content server's bodies come BYTES (4096
//                      by default) every EVERY_MS (500 by default)
//   cdn-delay MS [N]   let the next N answers through at once (0 by
//                      default), then hold every answer of the content
//                      server, refusals included, MS milliseconds
//   cdn-link RTT_MS    reach the content server's good URL, in the storage
//                      resolve of files opened from now on, over a link with
//                      a round trip of RTT_MS milliseconds (a new
//                      connection's first bytes one more round trip late, as
//                      its TCP handshake's)
//   cdn-urls KIND...   the storage resolve of files opened from now on
//                      answers one CDN URL per KIND, in order (at the start:
//                      good): good (the tone file, which the actions above
//                      act on), refusing (a path of its own answering 503
//                      for good; refusing/N: after serving its first N
//                      answers), cutting/N (a path of its own serving its
//                      first N answers, then cutting every body before its
//                      first byte), silent (a path of its own whose requests
//                      are read and never answered, the connection held open
//                      until the client closes it), dead (a port where
//                      nothing listens) or blackhole (a port that drops every
//                      SYN: a connect neither completes nor is refused)
//   api stranger       name, to sessions connected from now on, an API host
//                      whose certificate comes from an authority nobody trusts
//   record             one JSON line of what was asked (see record())
// Numbers are whole decimal numbers (N and BYTES from 0, MS from 0 to a day);
// an action whose words do not parse answers "usage: " and its form, and a
// word that names no action "unknown action". End of input ends the program.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/base16.h"
#include "base/url_encoding.h"
#include "common/mutex.h"
#include "e2e/fake_world/access_point_relay.h"
#include "e2e/fake_world/tone_file.h"
#include "e2e/fake_world/world_catalogue.h"
#include "extended_metadata.pb.h"
#include "session/core/session_connect.h"
#include "storage_resolve.pb.h"
#include "testkit/black_hole_listener.h"
#include "testkit/fake_access_point.h"
#include "testkit/fake_cdn.h"
#include "testkit/fake_service.h"
#include "testkit/fake_spclient.h"
#include "testkit/fake_tokens.h"
#include "testkit/loopback_browser.h"
#include "testkit/slow_link.h"
#include "testkit/metadata_messages.h"
#include "reserved_port.h"
#include "test_certificates.h"

namespace qs::world {
namespace {

using quorvane::testing::FakeHttpServer;
using quorvane::testing::RecordedRequest;
using quorvane::testing::ScriptedResponse;
using testkit::FakeService;

constexpr std::string_view kExtendedMetadataPath = "/extended-metadata/v0/extended-metadata";
constexpr std::string_view kPlaylistPath = "/playlist/v2/playlist/";
constexpr std::string_view kUser = "canonical-user";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Bounds of the actions' numbers: a day of milliseconds, and answers scripted one by one.
constexpr std::uint64_t kMostMilliseconds = 24 * 60 * 60 * 1000;
constexpr std::uint64_t kMostScriptedAnswers = 100000;
// A trickle's piece is at most what a server sends at once.
constexpr std::uint64_t kMostTricklePiece = 16 * 1024;

// A whole decimal number from 0 to `most`: nothing for "", "abc", "12x", "-1" or more than `most`.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t most) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > most) return std::nullopt;
  return value;
}

std::optional<std::chrono::milliseconds> parse_milliseconds(std::string_view text) {
  const std::optional<std::uint64_t> value = parse_number(text, kMostMilliseconds);
  if (!value) return std::nullopt;
  return std::chrono::milliseconds(*value);
}

// The words of an action's argument, split at spaces.
std::vector<std::string> words_of(const std::string& argument) {
  std::istringstream stream(argument);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(std::move(word));
  return words;
}

std::string port_url(std::uint16_t port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::string query_of(const std::string& target) {
  const auto mark = target.find('?');
  return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

std::string form_field(const std::string& query, std::string_view name) {
  for (const auto& [key, value] : form_decode(query)) {
    if (key == name) return value;
  }
  return {};
}

// A welcome for any credentials, then the country and a premium account.
testkit::FakeApScript access_point_script() {
  testkit::FakeApScript script;
  script.login = testkit::FakeLogin::kWelcome;
  script.welcome_user = std::string(kUser);
  script.after_login = {
      {0x1b, bytes("SE")},
      {0x50, bytes("<products><product><type>premium</type></product></products>")}};
  return script;
}

class World {
 public:
  World(int tone_seconds, bool cdn_http2, world::Backdrop backdrop)
      : catalogue_(tone_seconds),
        access_point_(access_point_script()),
        relay_(access_point_.port()),
        cdn_owned_(cdn_http2 ? std::make_unique<testkit::FakeCdn>(testkit::CdnProtocol::kHttp2, service_.certificates())
                             : std::make_unique<testkit::FakeCdn>()),
        cdn_(*cdn_owned_),
        cdn_http2_(cdn_http2) {
    tone_ = make_tone_file(tone_seconds, backdrop);
    cdn_url_ = cdn_.add_file("/audio/tones", tone_.service_file);
    echo_url_ = cdn_.add_file("/audio/echo", tone_.service_file);
    cdn_urls_ = {ResolvedUrl{"good", cdn_url_, "/audio/tones"}};
    resolve_api_host(service_.authority());
    testkit::install_token_routes(service_);
    add_routes();
    browser_.set_handler([this](const RecordedRequest& request) { return take_sign_in(request); });
  }

  bool ready() const { return !tone_.service_file.empty(); }
  const std::string& tone_ogg() const { return tone_.ogg; }

  // `tone_ogg`: where the playable track's Ogg stream was written.
  nlohmann::json endpoints(const std::string& tone_ogg) const {
    const std::string base = service_.base_url();
    return {{"resolve", base},
            {"client_token", base},
            {"login5", base},
            {"accounts", base},
            {"web_api", base},
            {"image", base},
            {"ca_file", service_.http_options().ca_file},
            {"access_point_key", base16_encode(testkit::TestRsaKey::shared().modulus())},
            {"browser", browser_.port()},
            {"cdn", cdn_url_},
            {"tone_ogg", tone_ogg}};
  }

  std::string act(const std::string& line) {
    const auto space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
    const std::vector<std::string> words = words_of(argument);
    if (word == "drop") {
      if (!words.empty()) return "usage: drop";
      return "dropped " + std::to_string(relay_.drop());
    }
    if (word == "refuse") {
      if (argument != "on" && argument != "off") return "usage: refuse on|off";
      relay_.refuse(argument == "on");
      return "ok";
    }
    if (word == "late") {
      const std::optional<std::chrono::milliseconds> late = parse_milliseconds(argument);
      if (!late) return "usage: late MS";
      late_ms_ = static_cast<int>(late->count());
      return "ok";
    }
    if (word == "browser") {
      if (argument != "hold" && argument != "follow") return "usage: browser hold|follow";
      quorvane::MutexLock lock(mutex_);
      follow_ = argument == "follow";
      return "ok";
    }
    if (word == "cdn-rate") {
      const std::optional<std::uint64_t> rate = parse_number(argument, UINT64_MAX);
      if (!rate) return "usage: cdn-rate BYTES";
      cdn_.set_default("/audio/tones", testkit::CdnScript{.bytes_per_second = *rate});
      return "ok";
    }
    if (word == "cdn-bandwidth") {
      const std::optional<std::uint64_t> rate = parse_number(argument, UINT64_MAX);
      if (!rate) return "usage: cdn-bandwidth BYTES";
      cdn_.set_link_rate("/audio/tones", *rate);
      return "ok";
    }
    if (word == "cdn-refuse") {
      const std::optional<std::uint64_t> served = parse_number(argument, kMostScriptedAnswers);
      if (!served) return "usage: cdn-refuse N";
      for (std::uint64_t i = 0; i < *served; ++i) cdn_.script("/audio/tones", testkit::CdnScript{});
      cdn_.set_default("/audio/tones", testkit::CdnScript{.status = 503});
      return "ok";
    }
    if (word == "cdn-outage") return start_outage(words);
    if (word == "cdn-stall") {
      const std::optional<std::uint64_t> served = parse_number(argument, kMostScriptedAnswers);
      if (!served) return "usage: cdn-stall N";
      for (std::uint64_t i = 0; i < *served; ++i) cdn_.script("/audio/tones", testkit::CdnScript{});
      cdn_.set_default("/audio/tones", testkit::CdnScript{.hold = never_});
      return "ok";
    }
    if (word == "cdn-trickle") {
      constexpr const char* kUsage = "usage: cdn-trickle AFTER_MS MS [EVERY_MS [BYTES]]";
      if (words.size() < 2 || words.size() > 4) return kUsage;
      const std::optional<std::chrono::milliseconds> after = parse_milliseconds(words[0]);
      const std::optional<std::chrono::milliseconds> length = parse_milliseconds(words[1]);
      const std::optional<std::chrono::milliseconds> every =
          words.size() >= 3 ? parse_milliseconds(words[2]) : std::optional(std::chrono::milliseconds(500));
      const std::optional<std::uint64_t> piece =
          words.size() == 4 ? parse_number(words[3], kMostTricklePiece) : std::optional<std::uint64_t>(4096);
      if (!after || !length || !every || every->count() == 0 || !piece || *piece == 0) return kUsage;
      const auto from = std::chrono::steady_clock::now() + *after;
      cdn_.trickle("/audio/tones", {.from = from,
                                    .until = from + *length,
                                    .piece = static_cast<std::size_t>(*piece),
                                    .every = *every});
      return "ok";
    }
    if (word == "cdn-delay") {
      constexpr const char* kUsage = "usage: cdn-delay MS [N]";
      if (words.empty() || words.size() > 2) return kUsage;
      const std::optional<std::chrono::milliseconds> delay = parse_milliseconds(words[0]);
      const std::optional<std::uint64_t> answered =
          words.size() == 2 ? parse_number(words[1], UINT32_MAX) : std::optional<std::uint64_t>(0);
      if (!delay || !answered) return kUsage;
      cdn_.delay_answers("/audio/tones", *delay, static_cast<std::uint32_t>(*answered));
      return "ok";
    }
    if (word == "cdn-link") {
      const std::optional<std::chrono::milliseconds> round_trip = parse_milliseconds(argument);
      if (!round_trip) return "usage: cdn-link RTT_MS";
      link_.emplace(cdn_port(), *round_trip);
      quorvane::MutexLock lock(mutex_);
      for (ResolvedUrl& url : cdn_urls_) {
        if (url.kind == "good") url.url = good_url();
      }
      return "ok";
    }
    if (word == "cdn-urls") return resolve_to(argument);
    if (word == "api") {
      if (argument != "stranger") return "usage: api stranger";
      resolve_api_host("127.0.0.1:" + std::to_string(stranger_.port()));
      return "ok";
    }
    if (word == "record") {
      if (!words.empty()) return "usage: record";
      return record().dump();
    }
    return "unknown action";
  }

  void join_browsers() {
    std::vector<std::thread> threads;
    {
      quorvane::MutexLock lock(mutex_);
      threads.swap(browsers_);
    }
    for (std::thread& thread : threads) thread.join();
  }

 private:
  // One URL of the storage-resolve answer.
  struct ResolvedUrl {
    std::string kind;
    std::string url;
    std::optional<std::string> path;  // on the content server, which logs its requests
  };

  // "KIND MS [N]": see the actions above.
  std::string start_outage(const std::vector<std::string>& words) {
    constexpr const char* kUsage = "usage: cdn-outage 503|404|429/VALUE|close|silent|cut|stall MS [N]";
    if (words.size() < 2 || words.size() > 3) return kUsage;
    const std::string& kind = words[0];
    const std::optional<std::chrono::milliseconds> length = parse_milliseconds(words[1]);
    const std::optional<std::uint64_t> answered = words.size() == 3 ? parse_number(words[2], UINT32_MAX) : std::optional<std::uint64_t>(0);
    if (!length || !answered) return kUsage;
    testkit::CdnOutage outage{.length = *length, .answered_first = static_cast<std::uint32_t>(*answered)};
    if (kind == "close") {
      outage.close_connections = true;
    } else if (kind == "silent") {
      outage.silent = true;
    } else if (kind == "cut") {
      outage.cut_bodies_halfway = true;
    } else if (kind == "stall") {
      outage.stall_bodies_halfway = true;
    } else if (kind.starts_with("429/")) {
      outage.status = 429;
      outage.retry_after = kind.substr(4);
    } else if (kind == "404") {
      outage.status = 404;
    } else if (kind != "503") {
      return kUsage;
    }
    cdn_.outage("/audio/tones", std::move(outage));
    return "ok";
  }

  // "KIND...": see the actions above. The list is left alone when a kind is unknown.
  std::string resolve_to(const std::string& argument) {
    constexpr const char* kUsage = "usage: cdn-urls good|refusing[/N]|cutting/N|silent|dead|blackhole...";
    std::istringstream words(argument);
    std::vector<ResolvedUrl> urls;
    for (std::string kind; words >> kind;) {
      std::optional<ResolvedUrl> url = url_of_kind(kind);
      if (!url) return kUsage;
      urls.push_back(std::move(*url));
    }
    if (urls.empty()) return kUsage;
    quorvane::MutexLock lock(mutex_);
    cdn_urls_ = std::move(urls);
    return "ok";
  }

  // The tone file's URL, over the link when there is one.
  std::string good_url() const { return link_ ? link_->through(cdn_url_) : cdn_url_; }
  std::uint16_t cdn_port() { return cdn_http2_ ? cdn_.http2_server().port() : cdn_.server().port(); }

  // A new URL of `kind`; each but the good one has a path of its own, so the
  // record tells its requests from the others'.
  std::optional<ResolvedUrl> url_of_kind(const std::string& kind) {
    if (kind == "good") return ResolvedUrl{kind, good_url(), "/audio/tones"};
    // "refusing/2": the word and the answers served first.
    const std::string word = kind.substr(0, kind.find('/'));
    std::optional<std::uint64_t> served = std::uint64_t{0};
    if (word.size() < kind.size()) served = parse_number(std::string_view(kind).substr(word.size() + 1), kMostScriptedAnswers);
    if (!served || (word == "cutting" && word.size() == kind.size())) return std::nullopt;
    const std::string path = "/audio/" + word + "-" + std::to_string(++urls_made_);
    if (word == "refusing" || word == "cutting" || kind == "silent") {
      std::string url = cdn_.add_file(path, tone_.service_file);
      if (kind == "silent") {
        // For good: a day from its first request on, each logged unanswered.
        cdn_.outage(path, testkit::CdnOutage{.length = std::chrono::hours(24), .silent = true});
      } else {
        for (std::uint64_t i = 0; i < *served; ++i) cdn_.script(path, testkit::CdnScript{});
        cdn_.set_default(path, word == "refusing" ? testkit::CdnScript{.status = 503} : testkit::CdnScript{.cut_after = 0});
      }
      return ResolvedUrl{kind, std::move(url), path};
    }
    // The requests of these never reach a server of the world: it cannot count them.
    if (kind == "dead") return ResolvedUrl{kind, port_url(nobody_listens_.port(), path), std::nullopt};
    if (kind == "blackhole") {
      if (!black_hole_) black_hole_.emplace();
      return ResolvedUrl{kind, black_hole_->http_url(path), std::nullopt};
    }
    return std::nullopt;
  }

  void resolve_api_host(const std::string& authority) {
    const std::string ap = "127.0.0.1:" + std::to_string(relay_.port());
    service_.set_resolve_answer(std::vector<std::string>(kMaxAccessPointAttempts, ap), {"dealer.invalid:443"},
                                {authority});
  }

  // Wraps a route: answers `late_ms_` late and adds its own time to the total.
  FakeService::Route timed(FakeService::Route route) {
    return [this, route = std::move(route)](const RecordedRequest& request) {
      const auto start = std::chrono::steady_clock::now();
      ScriptedResponse response = route(request);
      answer_us_ += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                        .count();
      ++answers_;
      response.head_delay = std::chrono::milliseconds(late_ms_.load());
      return response;
    };
  }

  void serve(std::string method, std::string path, FakeService::Route route) {
    testkit::spclient_route(service_, std::move(method), std::move(path), timed(std::move(route)));
  }

  static ScriptedResponse found(std::optional<std::string> body) {
    ScriptedResponse response;
    if (!body) {
      response.status = 404;
      response.reason = "Not Found";
      return response;
    }
    response.body = std::move(*body);
    return response;
  }

  void add_routes() {
    serve("POST", std::string(kExtendedMetadataPath), [this](const RecordedRequest& request) {
      meta::MetadataBatchRequest asked;
      meta::MetadataBatchAnswer answer;
      if (!asked.ParseFromString(request.body)) return found(std::nullopt);
      for (const auto& item : asked.items()) {
        for (const auto& query : item.queries()) {
          auto message = catalogue_.message(item.uri(), query.kind());
          if (!message) return found(std::nullopt);
          meta::MetadataItemArray* array = answer.add_extended_metadata();
          array->set_kind(query.kind());
          meta::MetadataItemData* data = array->add_extension_data();
          data->set_uri(item.uri());
          data->mutable_data()->set_value(std::move(*message));
        }
      }
      return found(answer.SerializeAsString());
    });
    for (std::uint64_t playlist : {kMixPlaylist, kQuietPlaylist}) {
      const std::string base62 = uri_of("playlist", playlist).substr(std::string_view("spotify:playlist:").size());
      serve("GET", std::string(kPlaylistPath) + base62,
            [this, base62](const RecordedRequest&) { return found(catalogue_.playlist(base62)); });
    }
    serve("GET", "/playlist/v2/user/" + std::string(kUser) + "/rootlist",
          [this](const RecordedRequest&) { return found(catalogue_.rootlist()); });
    serve("GET", "/context-resolve/v1/spotify:user:" + std::string(kUser) + ":collection",
          [this](const RecordedRequest&) { return found(catalogue_.collection_context()); });
    serve("GET", "/context-resolve/v1/spotify:search:tone",
          [this](const RecordedRequest&) { return found(catalogue_.search_context()); });
    for (std::uint64_t track : {kToneTrack, std::uint64_t{2}, std::uint64_t{3}}) {
      serve("GET", "/inspiredby-mix/v2/seed_to_playlist/" + uri_of("track", track),
            [this](const RecordedRequest&) { return found(catalogue_.radio_answer()); });
    }
    serve("GET", "/pathfinder/v1/query",
          [this](const RecordedRequest&) { return found(catalogue_.partner_search_answer()); });
    serve("GET", "/storage-resolve/files/audio/interactive/" + file_hex(kToneFileByte),
          [this](const RecordedRequest&) {
            storage::StorageResolveAnswer answer;
            answer.set_result(0);
            quorvane::MutexLock lock(mutex_);
            for (const ResolvedUrl& url : cdn_urls_) answer.add_download_urls(url.url);
            return found(answer.SerializeAsString());
          });
    serve("GET", "/storage-resolve/files/audio/interactive/" + file_hex(kEchoFileByte),
          [this](const RecordedRequest&) {
            storage::StorageResolveAnswer answer;
            answer.set_result(0);
            answer.add_download_urls(echo_url_);
            return found(answer.SerializeAsString());
          });
    service_.route("POST", "/api/token", timed([](const RecordedRequest&) {
                     return FakeService::json_response(
                         R"({"access_token":"browser-token","token_type":"Bearer","expires_in":3600,)"
                         R"("refresh_token":"r-1","scope":"streaming"})");
                   }));
  }

  // A file id of 20 `byte`s, as the storage resolve's path names it.
  static std::string file_hex(std::uint8_t byte) { return base16_encode(bytes(testkit::file_id(byte))); }

  // The browser: takes the address, and unless held approves at once and
  // follows the redirect with a code and the state it was given. The answer
  // closes the connection: the library's launcher reads until the end, and
  // its sign-in returns only once the launcher has.
  ScriptedResponse take_sign_in(const RecordedRequest& request) {
    quorvane::MutexLock lock(mutex_);
    sign_in_urls_.push_back(request.body);
    if (follow_) {
      const std::string query = query_of(request.body);
      const std::string redirect = form_field(query, "redirect_uri");
      const std::string state = form_field(query, "state");
      browsers_.emplace_back([this, redirect, state] {
        // "http://127.0.0.1:PORT/PATH"
        const auto host_start = redirect.find("//") + 2;
        const auto path_start = redirect.find('/', host_start);
        const auto colon = redirect.find(':', host_start);
        const auto port = static_cast<std::uint16_t>(std::atoi(redirect.substr(colon + 1).c_str()));
        const std::string path = path_start == std::string::npos ? "/" : redirect.substr(path_start);
        const std::string answer = testkit::send_to_loopback(
            port, "GET " + path + "?code=c-1&state=" + form_encode(state) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        quorvane::MutexLock inner(mutex_);
        browser_answers_.push_back(answer);
      });
    }
    ScriptedResponse taken;
    taken.close = true;
    return taken;
  }

  // What the tests check of the requests: each extended-metadata request
  // (body as hex, content type, query, bearer, client token), the playlist
  // requests' targets, the helper's own answer time, the access point's
  // connections and logins, the content server's requests (in all, by path,
  // refused, the most for one range and in one second), what each URL of the
  // storage resolve got (see url_record()) and the sign-in addresses with the
  // browser's answers.
  nlohmann::json record() {
    nlohmann::json metadata = nlohmann::json::array();
    for (const RecordedRequest& request : service_.requests("POST", kExtendedMetadataPath)) {
      metadata.push_back({{"body_hex", base16_encode(bytes(request.body))},
                          {"content_type", request.header("content-type").value_or("")},
                          {"query", query_of(request.target)},
                          {"authorization", request.header("authorization").value_or("")},
                          {"client_token", request.header("client-token").value_or("")}});
    }
    nlohmann::json playlists = nlohmann::json::array();
    for (const RecordedRequest& request : service_.all_requests()) {
      if (request.method == "GET" && request.target.starts_with(kPlaylistPath)) playlists.push_back(request.target);
    }
    const testkit::FakeApObservations ap = access_point_.observations();
    quorvane::MutexLock lock(mutex_);
    return {{"extended_metadata", metadata},
            {"playlist_gets", playlists},
            {"answer_us", answer_us_.load()},
            {"answers", answers_.load()},
            {"ap_connections", ap.connections},
            {"ap_logins", ap.login_requests.size()},
            {"relay_accepted", relay_.accepted()},
            {"cdn_requests", cdn_.log().size()},
            {"cdn_requests_by_path", requests_by_path()},
            {"cdn_refused", refused_answers()},
            {"cdn_most_per_range", most_requests_per_range()},
            {"cdn_most_in_a_second", most_requests_in_a_second()},
            {"cdn_log", content_log()},
            {"cdn_bytes_written", cdn_.bytes_written("/audio/tones")},
            {"cdn_urls", url_record(cdn_urls_)},
            {"sign_in_urls", sign_in_urls_},
            {"browser_answers", browser_answers_}};
  }

  // Each content request: when it came (milliseconds of the steady clock,
  // which the test's process shares), its path, Range, status and the body
  // bytes sent.
  nlohmann::json content_log() const {
    nlohmann::json log = nlohmann::json::array();
    for (const testkit::CdnLogEntry& entry : cdn_.log()) {
      log.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(entry.at.time_since_epoch()).count(),
                     entry.path, entry.range, entry.status, entry.bytes});
    }
    return log;
  }

  nlohmann::json requests_by_path() const {
    std::map<std::string, std::size_t> counts;
    for (const testkit::CdnLogEntry& entry : cdn_.log()) ++counts[entry.path];
    return counts;
  }

  // Content requests answered other than 200 or 206, or not at all.
  std::size_t refused_answers() const {
    std::size_t refused = 0;
    for (const testkit::CdnLogEntry& entry : cdn_.log()) refused += entry.status != 200 && entry.status != 206 ? 1 : 0;
    return refused;
  }

  std::size_t most_requests_per_range() const {
    std::map<std::string, std::size_t> asked;
    std::size_t most = 0;
    for (const testkit::CdnLogEntry& entry : cdn_.log()) most = std::max(most, ++asked[entry.range]);
    return most;
  }

  // The most content requests that arrived within any one second.
  std::size_t most_requests_in_a_second() const {
    const std::vector<testkit::CdnLogEntry> log = cdn_.log();
    std::size_t most = 0;
    std::size_t first = 0;
    for (std::size_t last = 0; last < log.size(); ++last) {
      while (log[last].at - log[first].at >= std::chrono::seconds(1)) ++first;
      most = std::max(most, last - first + 1);
    }
    return most;
  }

  // Each URL of the storage resolve, in order: its kind and address, and when
  // the content server serves it, its requests and the shortest time between
  // two of them in milliseconds (null below two requests), so a test can tell
  // that no URL was asked faster than a back-off's pace. A URL named twice is
  // one URL: its counts are all its requests.
  nlohmann::json url_record(const std::vector<ResolvedUrl>& urls) const {
    nlohmann::json record = nlohmann::json::array();
    for (const ResolvedUrl& url : urls) {
      nlohmann::json entry = {{"kind", url.kind}, {"url", url.url}};
      if (url.path) {
        std::vector<std::chrono::steady_clock::time_point> arrivals;
        for (const testkit::CdnLogEntry& request : cdn_.log(*url.path)) arrivals.push_back(request.at);
        std::sort(arrivals.begin(), arrivals.end());
        entry["requests"] = arrivals.size();
        entry["shortest_gap_ms"] = nullptr;
        for (std::size_t i = 1; i < arrivals.size(); ++i) {
          const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i] - arrivals[i - 1]).count();
          if (entry["shortest_gap_ms"].is_null() || gap < entry["shortest_gap_ms"].get<std::int64_t>())
            entry["shortest_gap_ms"] = gap;
        }
      }
      record.push_back(std::move(entry));
    }
    return record;
  }

  // The data first: the servers below end before it, so no handler outlives it.
  WorldCatalogue catalogue_;
  ToneFile tone_;
  std::string cdn_url_;
  std::string echo_url_;
  std::atomic<int> late_ms_{0};
  std::atomic<std::int64_t> answer_us_{0};
  std::atomic<std::int64_t> answers_{0};
  quorvane::Mutex mutex_;
  bool follow_ QUORVANE_GUARDED_BY(mutex_) = true;
  std::vector<std::string> sign_in_urls_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<std::string> browser_answers_ QUORVANE_GUARDED_BY(mutex_);
  std::vector<ResolvedUrl> cdn_urls_ QUORVANE_GUARDED_BY(mutex_);
  int urls_made_ = 0;  // of the actions' thread only
  testkit::FakeAccessPoint access_point_;
  AccessPointRelay relay_;
  FakeService service_;
  // Over HTTP/2 it serves under the service's authority, which the library trusts.
  std::unique_ptr<testkit::FakeCdn> cdn_owned_;
  testkit::FakeCdn& cdn_;
  const bool cdn_http2_;
  // The link to the content server, once named; of the actions' thread only.
  // After the server: its thread ends first.
  std::optional<testkit::SlowLink> link_;
  // Held answers of a stalled content server; never opened.
  const std::shared_ptr<quorvane::testing::AnswerGate> never_ = std::make_shared<quorvane::testing::AnswerGate>();
  // Bound and never listening: connections to it are refused.
  const quorvane::testing::ReservedPort nobody_listens_;
  // Listening with a full accept queue, made when first named: connections
  // to it hang. Of the actions' thread only.
  std::optional<testkit::BlackHoleListener> black_hole_;
  FakeHttpServer browser_;
  std::vector<std::thread> browsers_ QUORVANE_GUARDED_BY(mutex_);
  // Its authority is in no trust store; the handshake fails before any request.
  const quorvane::testing::TestCertificates stranger_certificates_ = quorvane::testing::TestCertificates::generate();
  FakeHttpServer stranger_{&stranger_certificates_};
};

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qs_fake_world ENDPOINTS_FILE [--tone-seconds N]\n");
    return 2;
  }
  int tone_seconds = 10;
  bool cdn_http2 = false;
  world::Backdrop backdrop = world::Backdrop::kNone;
  for (int i = 2; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--tone-seconds" && i + 1 < argc) tone_seconds = std::atoi(argv[i + 1]);
    if (std::string_view(argv[i]) == "--cdn-http2") cdn_http2 = true;
    if (std::string_view(argv[i]) == "--tone-hiss") backdrop = world::Backdrop::kHiss;
    if (std::string_view(argv[i]) == "--tone-noise") backdrop = world::Backdrop::kNoise;
  }
  World world(tone_seconds, cdn_http2, backdrop);
  if (!world.ready()) return 1;
  // Written whole under another name first: a reader never sees half a file.
  const std::filesystem::path path = argv[1];
  const std::filesystem::path partial = path.string() + ".partial";
  const std::string tone_ogg = path.string() + ".tone.ogg";
  std::ofstream(tone_ogg, std::ios::binary) << world.tone_ogg();
  std::ofstream(partial) << world.endpoints(tone_ogg).dump();
  std::filesystem::rename(partial, path);
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) std::cout << world.act(line) << std::endl;
  world.join_browsers();
  return 0;
}

}  // namespace
}  // namespace qs::world

int main(int argc, char** argv) { return qs::world::run(argc, argv); }
