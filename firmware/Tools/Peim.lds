/*
 * Layout of a platform module image: code and read-only data only, placed so that every
 * section's file offset equals its address offset and the image can run in place from flash.
 * Import tables, constructor lists and unwind data have no use there and are dropped.
 */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + . : { *(.text) *(.text.*) }
  .rdata ALIGN(__section_alignment__) : { *(.rdata) *(.rdata$*) *(.rodata) *(.rodata.*) }
  .data ALIGN(__section_alignment__) : { *(.data) *(.data.*) *(.bss) *(.bss.*) *(COMMON) }
  /DISCARD/ : {
    *(.idata*) *(.ctors*) *(.dtors*) *(.eh_frame*) *(.comment) *(.note*) *(.debug*)
    *(.drectve) *(.reloc)
  }
}
