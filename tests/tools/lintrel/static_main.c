/* A static program that calls the C library's string functions (which
   carry EVEX variants chosen at run time) and the vector loops. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

float dot(const float *a, const float *b, unsigned long n);

int main(int argc, char **argv) {
  const char *s = argc > 1 ? argv[1] : "hello";
  float v[16] = {1, 2, 3};
  printf("%zu %p %d %f\n", strlen(s), (void *)memchr(s, 'l', strlen(s)), strcmp(s, "x"), dot(v, v, 16));
  char *d = malloc(64);
  strncpy(d, s, 63);
  d[63] = 0;
  puts(strrchr(d, 'l') ? d : "");
  free(d);
  return 0;
}
