/* A native extension for the loader's tests. One file answers to several
 * feature names: the runtime calls Init_<file name>. The first entry points count
 * their loads in a global named after them; the last defines the launcher's
 * native method of the loader. */
#include <ruby.h>

static void count_load(const char* global) {
  VALUE count = rb_gv_get(global);
  rb_gv_set(global, INT2FIX(NIL_P(count) ? 1 : FIX2INT(count) + 1));
}

void Init_skelv_test_extension(void) { count_load("$skelv_test_extension"); }
void Init_strscan(void) { count_load("$strscan_extension"); }
void Init_generator(void) { count_load("$generator_extension"); }

/* Loaded as skelv_test_provide.so: the launcher's native method of the loader. */
static VALUE provide(VALUE self, VALUE name) {
  rb_provide(StringValueCStr(name));
  return Qnil;
}
void Init_skelv_test_provide(void) { rb_define_global_function("__skelv_launcher_provide", provide, 1); }
