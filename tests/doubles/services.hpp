// Doubles of the platform services for tests: scripted dialogs, an opener that records, and a
// scope that installs them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.hpp"

namespace zel::platform {

// Answers dialogs from a script and records every request.
class ScriptedDialogs final : public Dialogs {
 public:
  struct Call {
    DialogKind kind;
    DialogRequest request;
  };
  // Next answers, consumed in order; an empty list of paths is "nothing".
  void push_answer(std::vector<std::string> paths);
  std::vector<Call> calls() const;

  std::vector<std::string> open_files(const DialogRequest& req) override;
  std::optional<std::string> pick_folder(const DialogRequest& req) override;
  std::optional<std::string> save_file(const DialogRequest& req) override;

 private:
  std::vector<std::string> next(DialogKind kind, const DialogRequest& req);
  mutable std::mutex mu_;
  std::vector<std::vector<std::string>> answers_;
  std::vector<Call> calls_;
};

// Records what would have been opened; applies the same address rule as the real browser opener.
class RecordingOpener final : public Opener {
 public:
  Status open_path(const std::string& path) override;
  Status open_url(const std::string& url) override;
  std::vector<std::string> paths() const;
  std::vector<std::string> urls() const;
  // When set, open_path fails with this text.
  void fail_paths_with(std::string text);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> paths_, urls_;
  std::string fail_text_;
};

// Installs doubles for the life of a scope and puts the previous implementations back.
class ScopedServices {
 public:
  explicit ScopedServices(Services s) : prev_(install_services(std::move(s))) {}
  ~ScopedServices() { install_services(prev_); }
  ScopedServices(const ScopedServices&) = delete;
  ScopedServices& operator=(const ScopedServices&) = delete;

 private:
  Services prev_;
};

inline void ScriptedDialogs::push_answer(std::vector<std::string> paths) {
  std::lock_guard lk(mu_);
  answers_.push_back(std::move(paths));
}

inline std::vector<ScriptedDialogs::Call> ScriptedDialogs::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

inline std::vector<std::string> ScriptedDialogs::next(DialogKind kind, const DialogRequest& req) {
  std::lock_guard lk(mu_);
  calls_.push_back({kind, req});
  if (answers_.empty()) return {};
  auto a = std::move(answers_.front());
  answers_.erase(answers_.begin());
  return a;
}

inline std::vector<std::string> ScriptedDialogs::open_files(const DialogRequest& req) {
  return next(DialogKind::OpenFiles, req);
}
inline std::optional<std::string> ScriptedDialogs::pick_folder(const DialogRequest& req) {
  auto a = next(DialogKind::PickFolder, req);
  if (a.empty()) return std::nullopt;
  return a.front();
}
inline std::optional<std::string> ScriptedDialogs::save_file(const DialogRequest& req) {
  auto a = next(DialogKind::Save, req);
  if (a.empty()) return std::nullopt;
  return a.front();
}

inline Status RecordingOpener::open_path(const std::string& path) {
  std::lock_guard lk(mu_);
  paths_.push_back(path);
  if (!fail_text_.empty()) return err(fail_text_);
  return {};
}
inline Status RecordingOpener::open_url(const std::string& url) {
  if (auto why = browser_url_refusal(url); !why.empty()) return err(why);
  std::lock_guard lk(mu_);
  urls_.push_back(url);
  return {};
}
inline std::vector<std::string> RecordingOpener::paths() const {
  std::lock_guard lk(mu_);
  return paths_;
}
inline std::vector<std::string> RecordingOpener::urls() const {
  std::lock_guard lk(mu_);
  return urls_;
}
inline void RecordingOpener::fail_paths_with(std::string text) {
  std::lock_guard lk(mu_);
  fail_text_ = std::move(text);
}

}  // namespace zel::platform
