/* A native extension for the loader's tests. One file answers to several
 * feature names: the runtime calls Init_<file name>, and each entry point counts
 * its loads in a global named after it. */
#include <ruby.h>

static void count_load(const char* global) {
  VALUE count = rb_gv_get(global);
  rb_gv_set(global, INT2FIX(NIL_P(count) ? 1 : FIX2INT(count) + 1));
}

void Init_skelv_test_extension(void) { count_load("$skelv_test_extension"); }
void Init_strscan(void) { count_load("$strscan_extension"); }
void Init_generator(void) { count_load("$generator_extension"); }
