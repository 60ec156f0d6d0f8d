// Start-up of the program.
#include "app/startup.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <boost/url/parse.hpp>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "app/data_dirs.hpp"
#include "audio/channel_split.hpp"
#include "audio/peaks/jobs.hpp"
#include "audio/server/file_server.hpp"
#include "hosts/host.hpp"
#include "jobs/job_manager.hpp"
#include "model/text.hpp"
#include "package/interrupted_work.hpp"
#include "platform/folders.hpp"

namespace zel::app {
namespace fs = std::filesystem;

namespace {

// Turns command-line arguments into package paths and brings up what the program needs before a
// host can work: the logger, a sufficiently deep stack, the file server, the job manager and the
// media services. Argument scanning converts file URLs first and filters by name afterwards. Jobs
// emit through one process-wide relay rather than directly into the host's sink, so setup_app
// points the relay at the host and detach_host_events must clear it before that sink goes away.
// The job manager and media services made here are deliberately never freed.
bool ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A drive segment as it stands in the URL: "C:" or "C%3A" / "C%3a".
std::optional<std::string> drive_of(std::string_view enc) {
  if (enc.size() == 2 && ascii_alpha(enc[0]) && enc[1] == ':') return std::string(enc);
  // The encoded colon is accepted in either case and the letter keeps its own: "c%3a" gives "c:".
  if (enc.size() == 4 && ascii_alpha(enc[0]) && enc[1] == '%' && enc[2] == '3' && (enc[3] == 'A' || enc[3] == 'a'))
    return std::string(1, enc[0]) + ":";
  return std::nullopt;
}

// Upper-cases the level name in log lines ("INFO", "WARN", "ERROR").
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::warn: name = "WARN"; break;
      case spdlog::level::err: name = "ERROR"; break;
      // Critical has no name of its own in the log and shares ERROR.
      case spdlog::level::critical: name = "ERROR"; break;
      default: name = "OFF"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog clones a formatter, custom flags included, when several sinks each need their own.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

}  // namespace

// Query and fragment are dropped simply because only the segments are read. A plain "/srv/a.zel"
// fails to parse for want of a scheme; "C:/Cases/a.zel" parses with scheme "c", but its first
// segment "Cases" is no drive, so the Windows flavour rejects it too.
std::optional<std::string> file_url_to_path(std::string_view text, PathFlavor flavor) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  const auto& u = *parsed;
  std::string host = u.has_authority() ? ascii_lower(u.encoded_host()) : std::string();
  bool local = host.empty() || host == "localhost";
  auto segs = u.encoded_segments();
  if (segs.empty()) return std::nullopt;
  std::vector<std::string> decoded;
  std::vector<std::string> raw;
  for (auto s : segs) {
    std::string d = s.decode();
    // Percent-decoding can produce arbitrary bytes: "bad%FF.zel" decodes to a lone 0xFF and is
    // rejected here.
    if (!is_valid_utf8(d)) return std::nullopt;
    decoded.push_back(std::move(d));
    raw.emplace_back(s);
  }
  if (flavor == PathFlavor::Posix) {
    if (!local) return std::nullopt;
    std::string out;
    // A trailing slash leaves an empty last segment, so the path keeps its final separator.
    for (const auto& d : decoded) out += "/" + d;
    return out;
  }
  std::string out;
  if (local) {
    auto drive = drive_of(raw[0]);
    if (!drive) return std::nullopt;
    out = *drive;
    // Starts at 1 because segment 0 was the drive, already written with its colon decoded.
    for (size_t i = 1; i < decoded.size(); ++i) out += "\\" + decoded[i];
    return out;
  }
  // Without this check a web address with a host would turn into a network share path.
  if (ascii_lower(u.scheme()) != "file") return std::nullopt;
  out = "\\\\" + std::string(u.encoded_host());
  for (const auto& d : decoded) out += "\\" + d;
  return out;
}

std::vector<std::string> scan_package_args(const std::vector<std::string>& args, PathFlavor flavor) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (!is_valid_utf8(a)) continue;
    if (!a.empty() && a[0] == '-') continue;
    // Text that does not convert is kept as typed, so plain paths pass through, and so does a web
    // address.
    std::string candidate = file_url_to_path(a, flavor).value_or(a);
    std::string lower = ascii_lower(candidate);
    // The length test comes first because size() - 4 would wrap around on shorter names. Only the
    // lower-cased copy is tested; the result keeps its original case.
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".zel") != 0) continue;
    bool seen = false;
    // Compared after conversion, so a file URL and the plain path it names count as one, while
    // "A.zel" and "a.zel" stay separate.
    for (const auto& e : out) seen = seen || e == candidate;
    if (!seen) out.push_back(std::move(candidate));
  }
  return out;
}

std::optional<std::string> log_file_path() {
  auto dir = platform::log_folder();
  if (!dir) return std::nullopt;
  return (*dir / "ZEL-II.log").string();
}

Status install_logger(bool console_to_stderr) {
  const char* debug = std::getenv("ZEL_DEBUG");
  // Beyond being present and valid UTF-8, the variable's value is not looked at.
  if (!debug || !is_valid_utf8(debug)) {
    auto quiet = std::make_shared<spdlog::logger>("app_lib", std::make_shared<spdlog::sinks::null_sink_mt>());
    // Off, not merely discarded: every line would still be formatted and pass the sink's lock.
    quiet->set_level(spdlog::level::off);
    spdlog::set_default_logger(std::move(quiet));
    return {};
  }
  std::vector<spdlog::sink_ptr> sinks;
  // For callers whose standard output carries a reply that log lines must not mix with.
  if (console_to_stderr) sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  else sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  // Without a log folder, logging goes on with the console alone.
  if (auto path = log_file_path()) {
    std::error_code ec;
    fs::create_directories(fs::path(*path).parent_path(), ec);
    if (ec) return err("Failed to create log folder: " + ec.message());
    // Checked only here, so a log may outgrow the limit during a run. A file of exactly 40,000
    // bytes is kept.
    if (fs::exists(*path, ec) && fs::file_size(*path, ec) > 40000) fs::remove(*path, ec);
    try {
      // False means append, so a log under the limit continues across runs. The constructor throws
      // when the file cannot be opened.
      sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(*path, false));
    } catch (const std::exception& e) {
      return err(e.what());
    }
  }
  auto logger = std::make_shared<spdlog::logger>("app_lib", sinks.begin(), sinks.end());
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag must be added before the pattern is set, since setting it compiles the pattern. A
  // line begins like "[2024-01-31][09:05:00][app_lib][INFO] ".
  formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  logger->set_formatter(std::move(formatter));
  logger->set_level(spdlog::level::info);
  // Every record that passes the level is flushed at once, so a crash loses none already logged.
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
  return {};
}

void write_module_record(int level, const char* text, std::size_t size) {
  auto* logger = spdlog::default_logger_raw();
  auto lvl = static_cast<spdlog::level::level_enum>(level);
  // The explicit size means the text needs no terminating zero. With the quiet logger the level is
  // off and nothing is written.
  if (logger->should_log(lvl)) logger->log(lvl, spdlog::string_view_t(text, size));
}

void run_on_context_thread(const std::function<void()>& build) {
  // The main thread's stack may grow to the limit the process was given; where that is 8 MiB or
  // more, it serves, and the call saves a thread's start (a one-shot call is mostly start-up).
  constexpr rlim_t kStack = 8u * 1024u * 1024u;
  // Carries the call and its outcome across the thread boundary. An exception must not escape a
  // thread's entry function, as that would end the process without the message below.
  struct Ctx {
    const std::function<void()>* fn;
    bool failed = false;
    void run() {
      try {
        (*fn)();
      } catch (...) {
        failed = true;
      }
    }
  } ctx{&build};
  // A limit of exactly 8 MiB runs on the calling thread; 4 MiB, or a limit that cannot be read,
  // takes the new thread.
  if (rlimit limit{}; ::getrlimit(RLIMIT_STACK, &limit) == 0 &&
                      (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kStack)) {
    ctx.run();
  } else {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStack);
    pthread_t th;
    // pthread takes a plain function pointer, so the lambda captures nothing and receives the
    // context as its argument.
    auto entry = [](void* p) -> void* {
      pthread_setname_np(pthread_self(), "context");
      static_cast<Ctx*>(p)->run();
      return nullptr;
    };
    if (pthread_create(&th, &attr, entry, &ctx) != 0) {
      std::fputs("unable to create thread with 8MiB stack\n", stderr);
      std::exit(101);
    }
    pthread_attr_destroy(&attr);
    // The context lives on this stack frame, so the thread must finish before the function goes on
    // to read the flag or returns.
    pthread_join(th, nullptr);
  }
  if (ctx.failed) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    std::exit(101);
  }
}

HostInfo start_file_server(const std::string& page_origin) {
  file_server::Options options;
  options.web_view_origin = page_origin;
  // If the data folder cannot be found, the server still starts, with the option's default.
  if (auto dir = get_app_data_dir()) options.data_dir = dir.value();
  file_server::start(std::move(options));
  HostInfo info;
  // Read after the start, which settles the port, the token and any bind error.
  info.file_server_port = file_server::port();
  info.file_server_token = file_server::token();
  info.file_server_error = file_server::bind_error();
  return info;
}

std::unique_ptr<const MediaServices> connect_audio_and_peaks() {
  auto media = std::make_unique<MediaServices>();
  // The lambdas keep this raw address. Moving the unique_ptr leaves it valid, but a copy of the
  // bundle would still call into the original.
  const MediaServices* self = media.get();
  media->scheduler.channel_peaks_body = [](jobs::JobContext& ctx, const std::string& id,
                                           const std::vector<std::string>& paths) {
    return peaks::run_trm_channel_peaks_job(ctx, id, paths);
  };
  media->scheduler.schedule_mix_peaks = [self](jobs::JobManager& m, const std::string& id, const std::string& path) {
    // The repair is looked up when the job is scheduled, so it does not matter that it is filled
    // in further down.
    peaks::schedule_mix_peaks_job(m, self->repair, id, path);
  };
  media->repair.needs_repair = [](const TranscriptRecord& r) { return audio::trm_playback_needs_repair(r); };
  media->repair.ensure_assets = [self](jobs::JobManager& m, const std::string& id) {
    return audio::ensure_trm_playback_assets(m, self->scheduler, id);
  };
  return media;
}

namespace {
// Lives as long as the process, like the job manager that emits through it: a job still decoding when
// the window closes must find a sink, not the destroyed host's.
RelayEventSink& job_events() {
  // Held by pointer and never deleted, so no destructor runs at exit while a job may still emit.
  static auto* relay = new RelayEventSink();
  return *relay;
}
}  // namespace

Status setup_app(AppState& state) {
  // Before any command runs: temporary packages and half-finished imports of a process that died.
  package::sweep_interrupted_work();
  // Done on every call, while the manager is made once: a later set-up with another state
  // redirects the existing manager's events to the new host.
  job_events().set_target(state.events);
  if (!state.jobs) {
    // Lives as long as the process: jobs still running at exit end with it.
    static jobs::JobManager* manager = new jobs::JobManager(job_events(), 4);
    // A manager already present in the state is left alone.
    state.jobs = manager;
  }
  if (!state.media) {
    // Lives as long as the process, like the jobs queued through it.
    static const MediaServices* media = connect_audio_and_peaks().release();
    state.media = media;
  }
  return {};
}

void detach_host_events(AppState& state, EventSink& fallback) {
  // Cut the jobs off first, then switch the commands over. Only the fallback's address is stored,
  // so it must outlive the state's use of it.
  job_events().set_target(nullptr);
  state.events = &fallback;
}

}  // namespace zel::app
