// HashTable: each member hands the table's state to the internal function of
// the same name (table.h, table.cpp, image.cpp), or to the hashing routines.
#include "hashtable/hashtable.h"

#include "hashtable/table.h"

namespace zarvik {

// Leaves the table without a heap or buckets, so Init or Load has to run before entries can be
// stored.
HashTable::HashTable() { detail::SetUp(state_); }
// Calls the internal Clear directly, so an override of the virtual Clear plays no part in
// destruction. Stored object values go back through the handler, which must therefore outlive the
// table.
HashTable::~HashTable() { detail::Clear(state_); }

int32_t HashTable::Init(int32_t keyKind, int32_t valueKind, int32_t capacity, float loadFactor, int32_t autoShrink,
                        int32_t directAlloc, int32_t keepOrder) {
  return detail::Init(state_, keyKind, valueKind, capacity, loadFactor, autoShrink, directAlloc, keepOrder);
}
void HashTable::Clear() { detail::Clear(state_); }
// A power of two is required because the bucket is the hash's low bits. Going from 16 to 32, hash
// 37 stays in bucket 5 (37 & 31), while hash 53 moves from bucket 5 to 21, which is 5 + 16.
void HashTable::Resize(int32_t newCapacity) { detail::ResizeBuckets(state_, newCapacity); }

uint32_t HashTable::HashText(const char* const* text, int32_t* length) {
  uint32_t n = 0;
  // The family follows the process-wide features, not the useCrc32c held in this table's state. A
  // null address and a null text are treated alike.
  uint32_t h = detail::HashTextWithLength(detail::gCpuFeatures.hasSse42, text ? *text : nullptr, &n);
  if (length) *length = static_cast<int32_t>(n);
  return h;
}

// The length is not mixed in and the register starts at 0, so a single zero byte hashes to 0 just
// like null or empty input. In the multiplicative family, bytes 1, 2 give 1 * 31 + 2 = 33.
uint32_t HashTable::HashBytes(const ByteString* const* bytes) {
  const ByteString* b = bytes ? *bytes : nullptr;
  if (!b) return 0;
  return detail::HashData(detail::gCpuFeatures.hasSse42, b->Bytes(), b->length);
}

int32_t HashTable::BytesEqual(const void* p, const void* q, uint32_t n) { return detail::EqualBytes(p, q, n); }

int32_t HashTable::TextLength(const char* const* text) {
  return static_cast<int32_t>(detail::LengthOfText(text ? *text : nullptr));
}

// Here the caller picks the family, unlike in HashText and HashBytes. The key address must have 8
// readable bytes, whatever the table's key kind.
uint32_t HashTable::HashInt64(int32_t useCrc, const void* key) {
  if (!key) return 0;
  return detail::HashEightBytes(useCrc, key);
}

// A result of 0 is ambiguous: 16 gives 4, but both 24 and 1 give 0.
int32_t HashTable::ExactLog2(int32_t n) { return detail::Log2IfPowerOfTwo(n); }

void HashTable::ReleaseObjectValues() { detail::ReleaseObjectValues(state_); }
void HashTable::PoolInit() { detail::InitPool(state_); }
void* HashTable::PoolAlloc(uint32_t size) { return detail::PoolAlloc(state_, size); }
// The size must match the one passed to PoolAlloc, since it selects the size class the block
// returns to.
void HashTable::PoolFree(void* address, uint32_t size) { detail::PoolFree(state_, address, size); }

int32_t HashTable::Insert(const void* key, const void* value, int32_t keepExisting) {
  return detail::Insert(state_, key, value, keepExisting);
}
int32_t HashTable::InsertData(const void* key, int32_t keyLength, int32_t keyIsData, const void* value,
                              int32_t valueLength, int32_t valueIsData, int32_t keepExisting) {
  return detail::InsertData(state_, key, keyLength, keyIsData, value, valueLength, valueIsData, keepExisting);
}
int32_t HashTable::Set(const void* key, const void* value, int32_t keepExisting) {
  // Goes through the virtual Insert, so a subclass overriding Insert changes Set as well.
  return Insert(key, value, keepExisting);
}
TypedValue HashTable::Get(const void* key, int32_t* found) { return detail::Get(state_, key, found); }
int32_t HashTable::TryGet(const void* key, void* target) { return detail::TryGet(state_, key, target); }
int32_t HashTable::FindKeysByValue(const void* value, ResultArray** result) {
  return detail::FindKeysByValue(state_, value, result);
}

int32_t HashTable::InsertAt(const void* key, const void* value, int32_t position, int32_t keepExisting) {
  return detail::InsertAt(state_, key, value, position, keepExisting);
}
int32_t HashTable::PositionOf(const void* key) { return detail::PositionOf(state_, key); }
int32_t HashTable::EntryAt(int32_t position, void* key, void* value) {
  return detail::EntryAt(state_, position, key, value);
}
int32_t HashTable::ApplyToValue(const void* key, const void* operand, int32_t op, void* result) {
  return detail::ApplyToValue(state_, key, operand, op, result);
}

int32_t HashTable::Contains(const void* key) { return detail::Contains(state_, key); }
int32_t HashTable::ContainsData(const void* data, int32_t length) {
  return detail::ContainsData(state_, data, length);
}
int32_t HashTable::ContainsValue(const void* value) { return detail::ContainsValue(state_, value); }
int32_t HashTable::Remove(const void* key) { return detail::Remove(state_, key); }

int32_t HashTable::GetCapacity() { return state_.capacity; }
int32_t HashTable::GetCount() { return state_.count; }
int32_t HashTable::GetKeyKind() { return state_.keyKind; }
int32_t HashTable::GetValueKind() { return state_.valueKind; }
int32_t HashTable::KeysToArray(ResultArray** array) { return detail::KeysToArray(state_, array); }
int32_t HashTable::ValuesToArray(ResultArray** array) { return detail::ValuesToArray(state_, array); }
void HashTable::ResetCursor() { detail::ResetCursor(state_); }
int32_t HashTable::Next(void* key, void* value) { return detail::Next(state_, key, value); }
// A null output skips that half of the entry, yet the cursor still advances. NextKey followed by
// NextValue thus yields the first entry's key and the second entry's value.
int32_t HashTable::NextKey(void* key) { return detail::Next(state_, key, nullptr); }
int32_t HashTable::NextValue(void* value) { return detail::Next(state_, nullptr, value); }
int32_t HashTable::GetObject(const void* key, void** object) { return detail::GetObject(state_, key, object); }
void HashTable::SetValueHandler(ValueHandler* const* handler) { detail::SetValueHandler(state_, handler); }

int32_t HashTable::FindInText(const char* const* text, char** key) {
  // Bypasses the virtual FindInTextFrom, so overriding that member does not affect this one.
  return detail::FindInTextFrom(state_, text, key, 0, nullptr);
}
int32_t HashTable::FindInTextFrom(const char* const* text, char** key, int32_t start, int32_t* length) {
  return detail::FindInTextFrom(state_, text, key, start, length);
}

// The caller owns the returned block and releases it with FreeCallerBlock.
ByteString* HashTable::Save() { return detail::Save(state_); }
// A result of 1 does not prove that every entry arrived: if the third of five entries does not
// fit, loading stops there and still returns 1. Images rejected by the header checks leave the
// table as it was; past those, Init discards the old contents.
int32_t HashTable::Load(const ByteString* const* image) { return detail::Load(state_, image); }

// With size 3, a chain of 5 entries is counted in counts[2], and 5 can still be the returned
// maximum.
int32_t HashTable::ChainLengthHistogram(int32_t* counts, int32_t size) const {
  return detail::ChainLengthHistogram(state_, counts, size);
}

}  // namespace zarvik
