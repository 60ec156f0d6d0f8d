// The audio chunk table `audio_chunks`: each transcript's list of segment files, replaced whole.
#pragma once

#include <string>
#include <vector>

#include "db/database.hpp"
#include "model/chunks.hpp"
#include "model/result.hpp"

namespace zel::db {

// The table and its index, as one batch.
DbStatus ensure_audio_chunks_schema(const Connection& c);

// Replaces the transcript's list in one transaction: a failing insert leaves the earlier list.
Status save_audio_chunks(const std::string& transcript_id, const std::vector<AudioChunkInsert>& chunks);
// The same replacement on a connection the caller holds (inside its transaction).
Status save_audio_chunks_on(const Connection& c, const std::string& transcript_id,
                            const std::vector<AudioChunkInsert>& chunks);

// Removes the transcript's list on a connection the caller holds (inside its transaction).
DbStatus delete_audio_chunks(const Connection& c, std::string_view transcript_id);

// The list in channel and chunk order; empty while a segment file is missing (the rows stay, so
// the list is back once the file is).
Result<std::vector<AudioChunkRecord>> get_audio_chunks(const std::string& transcript_id);

}  // namespace zel::db
