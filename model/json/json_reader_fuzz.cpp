// Fuzz target of the JSON reader: whatever parses must write and parse back to an equal value, the
// scan and the compact pass must agree with the parse, and the record reader over text must agree
// with the record reader over the parsed value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/json/json.hpp"

namespace {

struct Item {
  std::string name;
  std::optional<int32_t> count;
  std::vector<float> levels;
  bool operator==(const Item&) const = default;
};

struct Doc {
  int64_t id = 0;
  double ratio = 0;
  uint32_t flags = 0;
  std::vector<Item> items;
  std::map<std::string, bool> marks;
  zel::json::Value extra;
  zel::json::RawJson raw;
};

}  // namespace

template <>
struct zel::json::RecordInfo<Item> {
  static constexpr std::string_view name = "Item";
  static inline const auto fields = std::make_tuple(field("name", &Item::name), field("count", &Item::count),
                                                    field_or("levels", &Item::levels, std::vector<float>{}));
};

template <>
struct zel::json::RecordInfo<Doc> {
  static constexpr std::string_view name = "Doc";
  static constexpr bool all_defaults = true;
  static inline const auto fields = std::make_tuple(
      field("id", &Doc::id), field("ratio", &Doc::ratio), field("flags", &Doc::flags), field("items", &Doc::items),
      field("marks", &Doc::marks), field("extra", &Doc::extra), field("raw", &Doc::raw));
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace json = zel::json;

  auto doc = json::from_text<Doc>(text);
  auto v = json::parse(text);
  // The scan that builds no value accepts and refuses exactly as the parse, in the same words.
  auto checked = json::validate(text);
  if (checked.ok() != v.ok() || (!v.ok() && checked.error() != v.error())) abort();
  // So does the pass that writes compact text without a value, and it writes what the parse writes.
  auto compacted = json::compact(text);
  if (compacted.ok() != v.ok() || (!v.ok() && compacted.error() != v.error())) abort();
  if (v.ok() && *compacted != json::write(*v)) abort();
  if (!v.ok()) {
    if (doc.ok()) abort();  // the record reader accepted text the value reader refused
    return 0;
  }
  std::string compact = json::write(*v);
  auto again = json::parse(compact);
  if (!again.ok() || *again != *v || json::write(*again) != compact) abort();
  auto pretty = json::parse(json::write_pretty(*v));
  if (!pretty.ok() || *pretty != *v) abort();

  auto from_value = json::from_value<Doc>(*v);
  if (doc.ok()) {
    if (!from_value.ok()) abort();
    if (from_value->id != doc->id || from_value->items != doc->items || from_value->marks != doc->marks ||
        from_value->extra != doc->extra)
      abort();
    auto raw = json::parse(doc->raw.text);
    if (!doc->raw.text.empty() && !raw.ok()) abort();
    auto back = json::from_text<Doc>(json::to_json(*doc));
    if (!back.ok() || back->items != doc->items) abort();
  }
  return 0;
}
