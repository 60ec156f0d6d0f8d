// Work that a killed process would leave half done (a package being written, files being
// extracted, a transcript whose import has not finished), recorded while it runs so that the next
// start can undo it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "model/result.hpp"

namespace zel::package {

// One piece of work in progress. Its record lives in the data folder and stays locked while the
// object lives, so a sweep run by another process (a second instance, a one-shot call) leaves it
// alone; dropping the object removes the record. A process killed in the middle leaves the record
// unlocked for the next sweep. Without a usable data folder nothing is recorded; the work runs all
// the same.
class WorkRecord {
 public:
  // Temporary files of this work are made in `folder` under temp_name().
  explicit WorkRecord(const std::filesystem::path& folder);
  WorkRecord(const WorkRecord&) = delete;
  WorkRecord& operator=(const WorkRecord&) = delete;
  ~WorkRecord();

  // ".{file_name}.{token}.zel-partial": the name a sweep recognises as this work's leftover.
  std::string temp_name(const std::string& file_name) const;
  // Notes the transcript that the work created and has not finished restoring; a sweep deletes it.
  void set_transcript(const std::string& id);
  // The work is done with the transcript: a sweep leaves it.
  void clear_transcript();
  // Notes that the work made its folder itself: until keep_folder(), the folder and the files in
  // it are the work's own, removed by a sweep or when this object is dropped.
  void set_owns_folder();
  // The folder's files now belong to what the work made (an imported transcript): they stay.
  void keep_folder();
  // Leaves the record for the next sweep although this process lives on (what it holds could not
  // be undone now).
  void leave_for_sweep();

 private:
  void write_record();
  std::filesystem::path folder_;
  std::string token_;
  std::optional<std::string> transcript_;
  bool owns_folder_ = false;
  bool left_for_sweep_ = false;
  std::filesystem::path record_;
  int fd_ = -1;
};

struct SweepCounts {
  size_t records = 0;      // records of dead work handled
  size_t files = 0;        // temporary files removed
  size_t transcripts = 0;  // half-imported transcripts deleted
  size_t folders = 0;      // folders of unfinished imports removed
};

// Takes out a transcript whose import did not finish: its row, and the chunk and peaks rows the
// import wrote for it.
Status remove_half_import(const std::string& id);

// Undoes the work of every record that no live process holds. Best effort: what cannot be removed
// is logged and left.
SweepCounts sweep_interrupted_work();

// The folder of the records: "interrupted-work" in the data folder, or nothing without one.
std::optional<std::filesystem::path> interrupted_work_dir();

}  // namespace zel::package
