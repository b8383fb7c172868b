#include "foundation/heap_sort.h"

static void swap_elements(u8 *a, u8 *b, i32 element_size)
{
    for (i32 i = 0; i < element_size; i++) {
        u8 byte = a[i];
        a[i] = b[i];
        b[i] = byte;
    }
}

// Ties matter: take the right child only when it is strictly greater than the
// left, and swap only when the child is strictly greater than the parent.
static void sift_down(u8 *base, i32 root, i32 count, i32 element_size, heap_sort_compare compare)
{
    for (;;) {
        i32 child = 2 * root + 1;
        if (child >= count)
            return;
        u8 *left = base + i64(child) * element_size;
        if (child + 1 < count && compare(left + element_size, left) > 0)
            child++;
        u8 *parent = base + i64(root) * element_size;
        u8 *larger = base + i64(child) * element_size;
        if (compare(larger, parent) <= 0)
            return;
        swap_elements(parent, larger, element_size);
        root = child;
    }
}

void heap_sort(void *elements, i32 count, i32 element_size, heap_sort_compare compare)
{
    if (count < 2 || element_size < 1)
        return;
    u8 *base = static_cast<u8 *>(elements);
    for (i32 root = count / 2 - 1; root >= 0; root--)
        sift_down(base, root, count, element_size, compare);
    for (i32 last = count - 1; last > 0; last--) {
        swap_elements(base, base + i64(last) * element_size, element_size);
        sift_down(base, 0, last, element_size, compare);
    }
}
