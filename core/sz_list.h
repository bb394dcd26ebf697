/* The string list: one heap block holding a 32-byte header, the item pointers (growing upward
 * right after the header) and the string bytes (stored downward from the end of the block).
 * The list owns its strings; pointers handed out stay valid until the next operation that may
 * grow the list, which takes the list by address and stores the new block there. */
#ifndef VEXO_CORE_SZ_LIST_H
#define VEXO_CORE_SZ_LIST_H

#ifdef __cplusplus
extern "C" {
#endif

/* List modes (`mode` field and VXLIBSzListSort). */
#define VXLIB_SZLIST_UNSORTED 0x0     /* items kept in insertion order */
#define VXLIB_SZLIST_SORTED 0x1       /* kept sorted by byte comparison (strcmp) */
#define VXLIB_SZLIST_CASE_SORTED 0x10 /* kept sorted by VXLIBUnicodeUTF8StrCaseCmp */

/* VXLIBSzListOr flag: build the union in a new list and leave the destination unchanged. */
#define VXLIB_SZLIST_OR_NEW 0x1000

#define VXLIB_SZLIST_MIN_SIZE 512   /* smallest block size */
#define VXLIB_SZLIST_HEADER_SIZE 32 /* bytes before the item array */

typedef struct VXLIBSzList {
    int size;      /* total size of the block in bytes, at least 512 */
    int count;     /* number of items */
    int free;      /* bytes still unused: items cost 8 + length + 1, gap items 8 */
    int mode;      /* VXLIB_SZLIST_UNSORTED, VXLIB_SZLIST_SORTED or VXLIB_SZLIST_CASE_SORTED */
    char *low;     /* lowest byte used by string storage */
    char *empty;   /* last byte of the block, always NUL: the string of every gap item */
    char *items[]; /* `count` string pointers, right after the header */
} VXLIBSzList;

/* New empty unsorted list of max(size, 512) bytes; null with ERR_OUT_OF_MEMORY. */
VXLIBSzList *VXLIBSzListAlloc(int size);

/* Frees the whole list with one call; null is ignored. */
void VXLIBSzListFree(VXLIBSzList *list);

/* Drops every item and all string storage; the size and mode stay. Null is ignored. */
void VXLIBSzListClear(VXLIBSzList *list);

/* Item `index` (a gap item reads as ""), or null with ERR_BAD_PARAMETER when out of range. */
const char *VXLIBSzListGet(const VXLIBSzList *list, int index);

#if defined(__GNUC__) && !defined(VXLIB_SZLIST_NO_INLINE)
/* Reading an item is a bounds check and a load, so GCC and clang callers get it without a call;
 * anything out of range still goes to the library function, which sets the error record. The
 * library function is reached under a second name so that the inline body does not recurse. */
extern const char *VXLIBSzListGetOutOfLine(const VXLIBSzList *list,
                                           int index) __asm__("VXLIBSzListGet");
extern __inline__ __attribute__((__gnu_inline__, __always_inline__)) const char *VXLIBSzListGet(
    const VXLIBSzList *list, int index) {
    /* one unsigned comparison covers a negative index too */
    if (__builtin_expect(list != 0 && (unsigned)index < (unsigned)list->count, 1)) {
        return list->items[index];
    }
    return VXLIBSzListGetOutOfLine(list, index);
}
#endif

/* Copies `str` in at `index` (sorted lists choose the position themselves; an index beyond the
 * end fills the positions between with gap items). Returns the index used, or -1 with
 * ERR_BAD_PARAMETER or ERR_OUT_OF_MEMORY (the list is then unchanged). May move the block. */
int VXLIBSzListInsert(VXLIBSzList **list, int index, const char *str);

/* Insert at index count (the end). Returns the index used or -1. */
int VXLIBSzListPush(VXLIBSzList **list, const char *str);

/* Insert at index 0. Returns the index used or -1. */
int VXLIBSzListPushFront(VXLIBSzList **list, const char *str);

/* Removes item `index` and returns its text (still inside the block until the list grows or is
 * cleared), or null with ERR_BAD_PARAMETER. Only the 8 pointer bytes are given back. */
const char *VXLIBSzListRemove(VXLIBSzList *list, int index);

/* Removes item 0; as VXLIBSzListRemove. */
const char *VXLIBSzListRemoveFirst(VXLIBSzList *list);

/* Removes the last item; as VXLIBSzListRemove. */
const char *VXLIBSzListRemoveLast(VXLIBSzList *list);

/* Index of an item equal to `str` byte for byte (gap items never match), or -1. A list kept
 * in case-insensitive order is refused (ERR_BAD_PARAMETER). */
int VXLIBSzListFind(const VXLIBSzList *list, const char *str);

/* Index of an item equal to `str` by VXLIBUnicodeUTF8StrCaseCmp, or -1. A list kept in byte
 * order is refused (ERR_BAD_PARAMETER). */
int VXLIBSzListCaseFind(const VXLIBSzList *list, const char *str);

/* Sorts the list into `mode` (byte order for bit 0x1, else case-insensitive order for bit 0x10;
 * gap items dropped first) and labels it with `mode`. A list already in that order, or a
 * relabelling as unsorted, keeps its items as they are. Null is ignored. */
void VXLIBSzListSort(VXLIBSzList *list, int mode);

/* Union of `*dst` and `src` without duplicates and without gap items. With VXLIB_SZLIST_OR_NEW
 * the result is a new list (caller frees it) and `*dst` is unchanged; otherwise `*dst` is
 * compacted, extended in place (the block may move) and returned. Null on error. */
VXLIBSzList *VXLIBSzListOr(VXLIBSzList **dst, const VXLIBSzList *src, int flags);

/* Joins the items with `separator` into `buf` (`size` bytes, zeroed first). Returns the length
 * of the text, or -1 with ERR_BAD_PARAMETER or ERR_RESULT_TOO_LONG (`buf` then holds the items
 * that fitted). */
int VXLIBSzListDump2Str(const VXLIBSzList *list, const char *separator, char *buf, int size);

#ifdef __cplusplus
}
#endif

#endif
