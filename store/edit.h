// Adding, editing, marking and deleting records: the four changes a user makes from the table.
// Each works on the file through RecordBuffer and writes nothing before its last typed answer
// is in. An index at or past the record count is no error: the operation does nothing.
#pragma once

#include <cstdint>

#include "store/record.h"

namespace store {

void AddRecord();
void EditField(Field field, std::int32_t index);
void ToggleMark(std::int32_t index);
void DeleteRecord(std::int32_t index);

}  // namespace store
