// Clearing the local database: every table emptied away, then the four tables of the pipeline
// created again.
#pragma once

#include "model/result.hpp"

namespace zel::db {

Status clear_local_database();

}  // namespace zel::db
