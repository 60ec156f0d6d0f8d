// Process entry: picks the host from the command line and connects it to the command table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/config/config.hpp"
#include "app/data_dirs.hpp"
#include "app/dispatch.hpp"
#include "app/startup.hpp"
#include "app/state.hpp"
#include "hosts/browser/browser_host.hpp"
#include "hosts/gui.hpp"
#include "hosts/oneshot/oneshot.hpp"
#include "intake/cut_short_runs.hpp"
#include "model/modules.hpp"
#include "platform/connection_cap.hpp"
#include "platform/services.hpp"

namespace {

struct HostChoice {
  enum Kind { Desktop, Serve, Invoke, Commands } kind = Desktop;
  uint16_t port = 0;
  std::string name;
  std::optional<std::string> args;
  std::vector<std::string> rest;  // the program's path and the arguments no host option took
};

std::optional<HostChoice> choose_host(int argc, char** argv, std::string& problem) {
  HostChoice c;
  c.rest.emplace_back(argc > 0 ? argv[0] : "");
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--invoke") {
      if (i + 1 >= argc) {
        problem = "usage: zel-ii --invoke NAME [ARGS-JSON | -]";
        return std::nullopt;
      }
      c.kind = HostChoice::Invoke;
      c.name = argv[i + 1];
      if (i + 2 < argc) c.args = argv[i + 2];
      return c;
    }
    if (a == "--commands") {
      c.kind = HostChoice::Commands;
      return c;
    }
    if (a == "--serve") c.kind = HostChoice::Serve;
    if (a == "--port") {
      char* end = nullptr;
      long p = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : -1;
      if (i + 1 >= argc || *end != '\0' || p < 0 || p > 65535) {
        problem = "--port needs a number from 0 to 65535";
        return std::nullopt;
      }
      c.port = static_cast<uint16_t>(p);
      ++i;
      continue;
    }
    c.rest.push_back(a);
  }
  return c;
}

// A transcript's words cross the program several times as strings of many megabytes (replies, saves,
// imports). By default the allocator raises its threshold for giving such blocks their own mapping
// to the largest block freed so far, so after the first long reply every later one is carved from
// the heap, and the heap keeps the freed pages: over 100 MB here and in the web process after
// opening 100,000 words. A fixed threshold returns each large block to the system when it is freed.
// The window's web and network processes take the same setting from the environment, which is set
// before any thread runs (they read it when they start).
void return_large_blocks_at_once(bool window) {
  constexpr int kLargeBlockBytes = 1 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
  if (window) ::setenv("MALLOC_MMAP_THRESHOLD_", std::to_string(kLargeBlockBytes).c_str(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  // The servers' connections, the database and the media tools share one open-file limit; the
  // common soft limit of 1,024 is far below what the system allows.
  zel::platform::raise_open_file_limit();
  // The modules' log records go to the program's logger, whenever they are loaded.
  zel::set_module_log(&zel::app::write_module_record);
  // The toolkit is loaded only when a dialog or the window first needs it.
  zel::platform::install_services({zel::gui::make_lazy_dialogs(), nullptr});
  std::string problem;
  auto choice = choose_host(argc, argv, problem);
  if (!choice) {
    std::cerr << problem << '\n';
    return 2;
  }
  // A one-shot call lives for one reply and keeps the allocator's own threshold: a long list's rows
  // and pieces, megabytes each, are made and freed row by row, and each one given back to the system
  // would come back as fresh pages, a fault each (a thousand transcripts' list: 280,000 of them).
  if (choice->kind != HostChoice::Invoke) return_large_blocks_at_once(choice->kind == HostChoice::Desktop);

  // Mapping the window's libraries and binding their symbols takes tens of milliseconds, so it runs
  // beside the context's and the command table's set-up instead of after them. The window's start
  // below waits for it; a run that ends sooner joins it on the way out.
  std::jthread window_module;
  if (choice->kind == HostChoice::Desktop) window_module = std::jthread([] { (void)zel::gui::load(); });

  // The manifest needs no host, data folder or logger: only the table.
  if (choice->kind == HostChoice::Commands) {
    std::shared_ptr<const zel::app::CommandTable> table;
    zel::app::run_on_context_thread([&] { table = zel::app::build_command_table(); });
    std::cout << zel::app::command_manifest(*table) << std::endl;
    return 0;
  }

  // The logger comes first, so nothing (the file server's bind failure, say) ever writes to standard
  // output before the browser host's address line or the one-shot reply.
  if (auto s = zel::app::install_logger(choice->kind != HostChoice::Desktop); !s) {
    std::cerr << "Failed to setup app: " << s.error() << '\n';
    return 1;
  }

  // The program's own path is never a package to open, whatever its name ends with.
  zel::app::PendingOpenZelPaths pending(
      zel::app::scan_package_args(std::vector<std::string>(choice->rest.begin() + 1, choice->rest.end())));
  zel::app::AppState state;
  state.pending = &pending;
  zel::NullEventSink no_events;
  state.events = &no_events;
  std::shared_ptr<const zel::app::CommandTable> table;
  std::optional<zel::config::AppContext> context;
  zel::app::run_on_context_thread([&] {
    auto c = zel::config::generate_context();
    if (!c) throw std::runtime_error(c.error());  // ends the process with status 101
    context.emplace(c.take());
    table = zel::app::build_command_table();
  });
  // The table lives until the process ends: taking its entries apart on the way out is work for
  // nothing (a tenth of a one-shot call's instructions).
  static const auto* const kept_to_the_end = new std::shared_ptr<const zel::app::CommandTable>(table);
  (void)kept_to_the_end;
  zel::app::Dispatcher dispatcher(table, state);
  const zel::AssetResolver& assets = *context->assets;
  const zel::PluginGate& gate = *context->gate;
  // The set-up step needs the host's event sink, so each host runs it once that is in place.
  // Window and browser hosts fail the runs that a closed process left under way, when no other
  // host works on the data folder; a one-shot call only holds the folder while it runs.
  auto setup = [&](bool fail_cut_short_runs = true) {
    if (fail_cut_short_runs) (void)zel::app::hold_data_folder([] { (void)zel::intake::fail_cut_short_runs(); });
    else (void)zel::app::hold_data_folder(nullptr);
    if (auto s = zel::app::setup_app(state); !s) {
      std::cerr << "Failed to setup app: " << s.error() << '\n';
      std::exit(1);
    }
  };

  switch (choice->kind) {
    case HostChoice::Invoke: {
      zel::oneshot::LineEventSink events(std::cerr);
      state.events = &events;
      setup(false);
      // "-" reads the arguments from standard input: they may be larger than a command line.
      auto args = choice->args;
      if (args && *args == "-") args = zel::oneshot::read_all(std::cin);
      return zel::oneshot::run(dispatcher, gate, choice->name, args, std::cout, std::cerr);
    }
    case HostChoice::Serve: {
      zel::browser::BrowserHost host(dispatcher, assets, gate, zel::HostInfo{});
      if (auto s = host.start(choice->port); !s) {
        std::cerr << s.error() << '\n';
        return 1;
      }
      host.set_host_info(zel::app::start_file_server("http://127.0.0.1:" + std::to_string(host.port())));
      state.events = &host.events();
      setup();
      std::cout << host.url() << std::endl;
      host.wait();
      zel::app::detach_host_events(state, no_events);
      return 0;
    }
    case HostChoice::Commands:
      break;
    case HostChoice::Desktop: {
      auto gui = zel::gui::load();
      if (!gui) {
        std::cerr << "cannot open the window: " << gui.error() << '\n';
        return 1;
      }
      zel::gui::DesktopRun run{dispatcher,
                               assets,
                               gate,
                               zel::app::start_file_server("zel://localhost"),
                               context->config.windows.front(),
                               context->window_icon,
                               zel::config::kIconSize,
                               zel::platform::services(),
                               [&](zel::EventSink& events) {
                                 state.events = &events;
                                 setup();
                               },
                               [&] { zel::app::detach_host_events(state, no_events); }};
      int status = (*gui)->run_desktop(run, argc, argv);
      zel::app::detach_host_events(state, no_events);
      return status;
    }
  }
  return 0;
}
