// Adding, editing, marking and deleting records: the four changes a user makes from the table.
// Owns the questions of adding and editing; the file is the store's, the prompts are the
// user interface's. Each works on the file through RecordBuffer and writes nothing before its
// last typed answer is in. An index at or past the record count is no error: the operation
// does nothing; a failed file operation ends the program as every store operation does.
#pragma once

#include <cstdint>

#include "store/record.h"

namespace edit {

void AddRecord();
void EditField(store::Field field, std::int32_t index);
void ToggleMark(std::int32_t index);
void DeleteRecord(std::int32_t index);

}  // namespace edit
