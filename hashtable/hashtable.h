// The typed hash table: a separately chained table whose key and value kinds
// are chosen by Init, with its own private heap, block pool and key hashing.
// Keys and values are passed as the address of the caller's variable (for a
// Text key, the address of a `const char*` variable).
//
// Design
// ------
// A table is an array of chain heads over nodes that live in one private,
// unserialised heap per table. Clearing the table destroys that heap: no walk
// over the nodes, whatever their number. Small nodes and value blocks come
// from a size-class pool (block_pool.h) carved out of 16 KiB pages of the same
// heap, so one heap call serves hundreds of nodes.
//
//   TableState (held by HashTable)
//     heap ------------> private heap (Windows HeapCreate / native arena)
//     buckets ---------> Node* [capacity]        capacity = 2^k, 16..2^30
//     capacity, count, growThreshold = trunc(capacity * loadFactor) ...
//     pool ------------> BlockPool { SizeClass[36]; page cache }
//
//   Node (packed, variable length; nothing aligned, fields read with memcpy)
//     uint32_t hash;            // Int32 keys: the key itself
//     Node*    next;            // rest of the chain, null at its end
//     uint8_t  value[valueSize];// number, or pointer to ValueBlock / object
//     key area                  // Int64: 8 bytes; Text: uint32 L, L bytes, NUL;
//                               // Bytes: uint32 L, L bytes; Int32: nothing
//     int32_t  ordinal;         // only with keepOrder: count before the add
//
//   ValueBlock: uint32 L, L bytes (a Text value without its NUL); an empty
//   value is a null slot, never a block.
//
// The bucket of a hash is its low log2(capacity) bits. Hashes are not mixed:
// Int32 keys are their own hash, so keys sharing low bits share a bucket.
//
// Find: hash the key (hashing.cpp), take the bucket, walk the chain comparing
// the stored hash first, then for Int64 the 8 key bytes, for Text and Bytes
// the stored length and then the bytes. The first match is the entry.
//
// Insert: the same walk, remembering the last link of the chain (the bucket
// slot acts as the next field of an imaginary node in front). A new node is
// made and its value prepared before anything is linked, so running out of
// memory refuses the insert and changes nothing. New nodes go to the chain's
// end: a chain keeps insertion order. Passing growThreshold doubles the array.
//
// Erase: the same walk keeping the link that points at the node; the link
// takes the node's next, the value and node go back to the pool. A keepOrder
// table renumbers the ordinals above the removed one. A sparse table (capacity
// / count >= 8) halves its array.
//
// Resize moves nodes, never rehashes: doubling splits each chain into two
// (bucket b and b + old capacity) in chain order; halving appends chain
// b + new capacity after chain b. Either way nodes meeting in a bucket keep
// the order in which the old array held them.
//
// Positions in 64-bit builds: the same fields in the same order, with
// pointer-sized pointers (node header 12 bytes instead of 8; Text, Bytes and
// Object slots 8 bytes).
//
// The hash is unkeyed: no seed, nothing secret, the same numbers in every
// process with the same processor features. Whoever knows the family can
// choose keys that share one hash, and all of them land on one chain, whatever
// the capacity. Load of bytes from a stranger is where that bites: every
// entry walks its whole chain before it is added, so such an image loads in
// time growing with the square of its entries. 87,377 Int64 keys sharing one
// CRC-32C hash, a 1 MiB image, took 7.1 s to load; the same number of
// ordinary keys 5.2 ms (bench/hashtable/collision_bench.cpp; figures in
// docs/measurements.md). Load bounds the bucket array an image can ask for,
// not its chains: load only images this program wrote, or bound the time.
// The Load fuzzer meets such sizes in one run of images up to 1 MiB with a
// limit of 5 s per input (scripts/fuzz.sh), which a colliding image exceeds.
//
// Where things live
// -----------------
// One plain state struct, detail::TableState (below), is the whole table;
// HashTable holds one and each member hands it to the internal function of
// the same name. The internals are free functions over that state:
//   table.h        the shared pieces, in sections: kinds and limits, node
//                  layout and walks, memory, finding a key, value slots,
//                  adding and removing nodes, handing keys and values out,
//                  and the operations (Insert, TryGet, Contains and Remove
//                  whole, so their Int32 fast paths inline into the members)
//   table.cpp      the operations, in sections: Init, Clear and the bucket
//                  array; adding and reading; membership and removal;
//                  exports, the cursor and objects; ordered access and
//                  arithmetic; the text scan; chain lengths for debugging
//   image.cpp      Save and Load (the TableImage format)
//   hashtable.cpp  the members, one line each
// Beside them: hashing.* (key hashes, byte equality, text length),
// block_pool.* (the size-class pool), module.cpp (InitHashModule: processor
// features, heap routines, private heaps and the native arena, caller
// blocks), bits.h (bit and byte helpers), caller_blocks.h (owners for the
// blocks a table hands to C++ callers).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarvik {

// Key kinds. Any other number given to Init becomes Int32.
enum KeyKind : int32_t {
  kKeyInt32 = 3,
  kKeyInt64 = 4,
  kKeyText = 10,
  kKeyBytes = 11,
};

// Value kinds. Any other number given to Init becomes Int32.
enum ValueKind : int32_t {
  kValueInt16 = 2,
  kValueInt32 = 3,
  kValueInt64 = 4,
  kValueFloat32 = 5,
  kValueFloat64 = 6,
  kValueBool = 7,
  kValueDateTime = 8,
  kValueText = 10,
  kValueBytes = 11,
  kValueObject = 99,
};

// Type codes handed back with every value by Get.
enum TypeCode : uint32_t {
  kTypeInt16 = 0x80000201u,
  kTypeInt32 = 0x80000301u,
  kTypeInt64 = 0x80000401u,
  kTypeFloat32 = 0x80000501u,
  kTypeFloat64 = 0x80000601u,
  kTypeBool = 0x80000002u,
  kTypeDateTime = 0x80000003u,
  kTypeText = 0x80000004u,
  kTypeBytes = 0x80000005u,
  kTypeObject = 0x80000301u,
};

// Operation codes of ApplyToValue; any other code changes nothing.
enum ArithmeticOp : int32_t {
  kOpAdd = 0,
  kOpSubtract = 1,
  kOpMultiply = 2,
  kOpDivide = 3,
};

// Caller-side byte string: one block holding the word 1, the length L, then L
// bytes. A null pointer is the empty byte string.
struct ByteString {
  uint32_t tag;     // always 1
  uint32_t length;  // L
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(ByteString) == 8);

// Caller-side array: the word 1, the element count n, then n elements of 4
// bytes, of 8 bytes for Int64 keys and the 8-byte value kinds, or of one
// pointer for Text and Bytes elements (owned by the array).
struct ResultArray {
  uint32_t tag;    // always 1 for arrays this library makes
  uint32_t count;  // n
  void* Elements() { return this + 1; }
  const void* Elements() const { return this + 1; }
};
static_assert(sizeof(ResultArray) == 8);

// A value handed back by Get: its type code and a 64-bit payload holding the
// value's bits, or a pointer for Text, Bytes and Object.
struct TypedValue {
  uint32_t typeCode;
  uint64_t payload;
};

// Makes, copies and releases Object values on behalf of a table. The table
// never interprets an object value itself; it only stores the pointer.
class ValueHandler {
 public:
  virtual ~ValueHandler() = default;
  // A new empty object value.
  virtual void* Create() = 0;
  // A copy of the object value held by the variable at `source`.
  virtual void* Clone(void* const* source) = 0;
  // Releases an object value the table held.
  virtual void Release(void* value) = 0;
};

// Processor features the hashing routines choose their variants by.
struct CpuFeatures {
  int32_t hasSse2;
  int32_t hasSse42;
  int32_t hasAvx2;
};

// Detects the processor features (CPUID, XGETBV) and binds the heap routines,
// once per process. Every HashTable constructor calls it too.
void InitHashModule();

// The features in use.
CpuFeatures GetCpuFeatures();

// What the processor offers, independent of any override.
CpuFeatures DetectCpuFeatures();

// For tests: use only the given features (masked with what the processor has,
// so nothing unsupported is ever enabled). Tables constructed afterwards take
// the hashing family from it; call it between tables, never while one is in use.
void SetCpuFeaturesForTesting(const CpuFeatures& features);

// Frees a text, ByteString or ResultArray block that a table handed out. (An
// array's Text and Bytes elements are blocks of their own; see
// hashtable/caller_blocks.h for owners that free them together.)
void FreeCallerBlock(void* block);

// Allocates a block on the same heap that FreeCallerBlock frees, for callers
// that build texts or ByteStrings to hand to a table and later free alike.
void* AllocCallerBlock(size_t size);

// Heap routine signatures: those of ntdll's RtlAllocateHeap, RtlReAllocateHeap
// and RtlFreeHeap on Windows; the native arena has the same shape.
#if defined(_WIN32) && !defined(_WIN64)
#define ZARVIK_HEAP_API __stdcall
#else
#define ZARVIK_HEAP_API
#endif
using HeapAllocRoutine = void*(ZARVIK_HEAP_API*)(void* heap, uint32_t flags, size_t size);
using HeapReAllocRoutine = void*(ZARVIK_HEAP_API*)(void* heap, uint32_t flags, void* block, size_t size);
using HeapFreeRoutine = uint8_t(ZARVIK_HEAP_API*)(void* heap, uint32_t flags, void* block);
using ProcessHeapRoutine = void*(ZARVIK_HEAP_API*)();

namespace detail {
struct Node;       // variable-length packed record, see table.h
struct BlockPool;  // size-class pool state, see block_pool.h

// Everything a table is: plain fields, read and written only by the internal
// functions over it (table.h), to which HashTable's members hand it.
struct TableState {
  void* heap = nullptr;
  Node** buckets = nullptr;
  int32_t capacity = 0;
  float loadFactor = 0.0f;
  int32_t count = 0;
  int32_t growThreshold = 0;
  int32_t bucketShift = 0;
  int32_t keyKind = 0;
  int32_t valueKind = 0;
  HeapAllocRoutine allocFn = nullptr;
  HeapFreeRoutine freeFn = nullptr;
  ProcessHeapRoutine getProcessHeapFn = nullptr;
  uint32_t valueTypeCode = 0;
  int32_t cursorBucket = 0;
  Node* cursorNode = nullptr;
  ValueHandler* valueHandler = nullptr;
  int32_t valueSize = 0;
  int32_t autoShrink = 0;
  uint32_t maxKeyLength = 0;  // longest Text key inserted since Init
  uint32_t minKeyLength = 0;  // always 0, no lower bound: the text scan needs none
  int32_t useCrc32c = 0;
  HeapReAllocRoutine reallocFn = nullptr;
  BlockPool* pool = nullptr;
  void* processHeap = nullptr;
  int32_t directAlloc = 0;
  int32_t keepOrder = 0;
};
}  // namespace detail

// <windows.h> defines GetObject as a macro; keep it off the member's name.
#pragma push_macro("GetObject")
#undef GetObject

class HashTable {
 public:
  HashTable();
  virtual ~HashTable();
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  // Makes the table ready (clearing it first). Invalid kinds, capacities and
  // load factors are replaced. Returns 1, or 0 when no heap could be made.
  virtual int32_t Init(int32_t keyKind = kKeyInt32, int32_t valueKind = kValueInt32, int32_t capacity = 0,
                       float loadFactor = 0.0f, int32_t autoShrink = 1, int32_t directAlloc = 0,
                       int32_t keepOrder = 0);
  // Releases every entry and the private heap; the table is uninitialised after.
  virtual void Clear();

 protected:
  // Rebuilds the bucket array with newCapacity (a power of two) buckets.
  virtual void Resize(int32_t newCapacity);

 public:
  // Hash of the text before its NUL; writes its length. Null text: 0, length 0.
  virtual uint32_t HashText(const char* const* text, int32_t* length);
  // Hash of a ByteString's bytes. Null or empty: 0.
  virtual uint32_t HashBytes(const ByteString* const* bytes);
  // 1 when the n bytes at p and q are equal; 0 for null (0..8) addresses or n 0.
  virtual int32_t BytesEqual(const void* p, const void* q, uint32_t n);
  // Bytes before the first NUL; 0 for a null text.
  virtual int32_t TextLength(const char* const* text);
  // Hash of 8 key bytes, CRC-32C family when useCrc is nonzero.
  virtual uint32_t HashInt64(int32_t useCrc, const void* key);
  // k when n is exactly 2^k for k in 1..31, else 0.
  virtual int32_t ExactLog2(int32_t n);

 protected:
  // Passes every stored object value to the handler's Release (used by Clear).
  virtual void ReleaseObjectValues();
  // Size-class block pool on the private heap.
  virtual void PoolInit();
  virtual void* PoolAlloc(uint32_t size);
  virtual void PoolFree(void* address, uint32_t size);

 public:
  // 1 added, 2 value replaced, 3 present and kept, 0 nothing changed.
  virtual int32_t Insert(const void* key, const void* value, int32_t keepExisting = 0);
  // Insert with Text/Bytes keys or values given as plain pointers and lengths.
  virtual int32_t InsertData(const void* key, int32_t keyLength, int32_t keyIsData,
                             const void* value, int32_t valueLength, int32_t valueIsData,
                             int32_t keepExisting = 0);
  // Same as Insert.
  virtual int32_t Set(const void* key, const void* value, int32_t keepExisting = 0);
  // The value under key; texts and ByteStrings in the result belong to the caller.
  virtual TypedValue Get(const void* key, int32_t* found = nullptr);
  // Writes the value under key into the caller's variable at target; 1 found, 0 not.
  virtual int32_t TryGet(const void* key, void* target);
  // Replaces *result with the array of keys whose value equals *value; returns their number.
  virtual int32_t FindKeysByValue(const void* value, ResultArray** result);

  // Ordered access (keepOrder tables; positions count from 1). InsertAt adds
  // the key or replaces its value and puts the entry at position: 0 nothing
  // changed, 1 added, 2 replaced, 3 present and kept.
  virtual int32_t InsertAt(const void* key, const void* value, int32_t position,
                           int32_t keepExisting = 0);
  // Position of the key, 0 when absent or when the table keeps no order.
  virtual int32_t PositionOf(const void* key);
  // Hands out the key and/or value at position into the given variables.
  virtual int32_t EntryAt(int32_t position, void* key = nullptr, void* value = nullptr);
  // Combines the stored number with *operand by op (ArithmeticOp) in place and
  // writes the stored value to *result when given. 1 done, 0 refused.
  virtual int32_t ApplyToValue(const void* key, const void* operand, int32_t op,
                               void* result = nullptr);

  // 1 when the key is present.
  virtual int32_t Contains(const void* key);
  // 1 when a Text or Bytes key equal to the length bytes at data is present.
  virtual int32_t ContainsData(const void* data, int32_t length);
  // 1 when some entry holds a value equal to *value (never for Object values).
  virtual int32_t ContainsValue(const void* value);
  // 1 when the entry was removed.
  virtual int32_t Remove(const void* key);

  // Shape of the table: plain field reads (0 before the first Init).
  virtual int32_t GetCapacity();
  virtual int32_t GetCount();
  virtual int32_t GetKeyKind();
  virtual int32_t GetValueKind();
  // Replace *array (releasing the old one, of any number of dimensions) with
  // every key or value: bucket order, or ordinal order on keepOrder tables.
  // Return the element count; 0 when refused or out of memory (*array null).
  virtual int32_t KeysToArray(ResultArray** array);
  virtual int32_t ValuesToArray(ResultArray** array);
  // The enumeration cursor: ResetCursor, then Next until it returns 0. The
  // three advancing operations share the cursor.
  virtual void ResetCursor();
  virtual int32_t Next(void* key, void* value);
  virtual int32_t NextKey(void* key);
  virtual int32_t NextValue(void* value);
  // Replaces *object with a copy of the object stored under key, or a new
  // empty one; 1 when the key was found. Without a handler: 0, *object kept.
  virtual int32_t GetObject(const void* key, void** object);
  // Installs *handler for Object values; a null handler is ignored.
  virtual void SetValueHandler(ValueHandler* const* handler);

  // Leftmost, then shortest, occurrence of any Text key in *text, read as a
  // double-byte character text: 1-based byte position or -1. The matched key
  // goes to *key (its old text freed) when given.
  virtual int32_t FindInText(const char* const* text, char** key = nullptr);
  // The same from the 1-based position start; writes the match length.
  virtual int32_t FindInTextFrom(const char* const* text, char** key = nullptr, int32_t start = 0,
                                 int32_t* length = nullptr);

  // The table as a TableImage on the caller's heap; null for an uninitialised
  // table, Object values or no memory.
  virtual ByteString* Save();
  // Rebuilds the table from the TableImage held by *image: 1 loaded, 0 refused.
  virtual int32_t Load(const ByteString* const* image);

  // For debugging: counts[L] becomes the number of buckets whose chain holds
  // L entries, for L from 0 to size - 1, the last count taking the longer
  // chains too. Returns the longest chain's length; 0 before Init.
  int32_t ChainLengthHistogram(int32_t* counts, int32_t size) const;

 private:
  friend struct HashTableTestPeer;  // tests inspect the state and swap heap routines

  detail::TableState state_;
};

#pragma pop_macro("GetObject")

}  // namespace zarvik
