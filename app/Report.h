#pragma once
// Records as text, JSON Lines or CSV. JSON and CSV are UTF-8.
#include <string>

#include "Inventory.h"

namespace pondrake {

// One object on one line, ended by "\n"; fields named in the README and fixed
// in docs/record.schema.json.
std::string JsonLine(const Record& record);

// RFC 4180: the header, then one row per record, each ended by CR LF.
std::string CsvHeader();
std::string CsvRow(const Record& record);

// For people: one line per record, ended by "\n".
std::u16string TextLine(const Record& record);

}  // namespace pondrake
