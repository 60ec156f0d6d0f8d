// Template definitions of from_value, from_text and write_to.
#pragma once
