// The object copy's sort order for gap filling and padding.
#ifndef TOOLS_STRIP_COPY_OBJECT_H
#define TOOLS_STRIP_COPY_OBJECT_H

// qsort order over vek_section_record pointers: sections without both
// VEK_SECF_LOAD and VEK_SECF_CONTENTS first, then by LMA, size and id.
int compare_sections_by_load_address(const void *a, const void *b);

#endif
