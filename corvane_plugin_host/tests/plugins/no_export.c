/* A library without the plug-in export. */
__attribute__((visibility("default"))) int cv_not_a_plugin(void) { return 42; }
