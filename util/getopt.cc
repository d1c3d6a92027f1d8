// The option parser behind util::getopt, util::getopt_long and
// util::getopt_long_only.
//
// Traps: the scan state is static and survives between calls, so a caller
// that moves optind back is followed (the operand block is clipped to it);
// the option string's '-' or '+' prefix is skipped only on the call that
// starts a scan; in permute mode the operands skipped so far and the options
// found after them trade places in the caller's vector, so that when the scan
// ends every operand stands after every option and optind points at the
// first of them.
#include "util/getopt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace util {

char *optarg = nullptr;
int optind = 1;
int opterr = 1;
int optopt = '?';

}  // namespace util

namespace {

using util::optarg;
using util::opterr;
using util::optind;
using util::option;
using util::optopt;

enum class getopt_ordering {
  require_order,    // stop at the first operand
  permute,          // skip operands and move them after the options
  return_in_order,  // hand each operand back as option 1
};

struct getopt_state {
  // The operands skipped so far occupy [first_nonopt, last_nonopt).
  int first_nonopt;
  int last_nonopt;
  // Where scanning of the current element goes on; null when none.
  char *nextchar;
  getopt_ordering ordering;
  const char *posixly_correct;
  bool initialized;
};

getopt_state g_getopt;
char g_getopt_empty[1] = "";

bool getopt_is_operand(const char *arg) { return arg[0] != '-' || arg[1] == '\0'; }

// Moves the skipped operands after the options found since; each block keeps
// its inner order.
void getopt_exchange(char **argv) {
  std::rotate(argv + g_getopt.first_nonopt, argv + g_getopt.last_nonopt, argv + optind);
  g_getopt.first_nonopt += optind - g_getopt.last_nonopt;
  g_getopt.last_nonopt = optind;
}

const char *getopt_initialize(const char *optstring) {
  g_getopt.first_nonopt = g_getopt.last_nonopt = optind;
  g_getopt.nextchar = nullptr;
  g_getopt.posixly_correct = std::getenv("POSIXLY_CORRECT");
  if (optstring[0] == '-') {
    g_getopt.ordering = getopt_ordering::return_in_order;
    ++optstring;
  } else if (optstring[0] == '+') {
    g_getopt.ordering = getopt_ordering::require_order;
    ++optstring;
  } else if (g_getopt.posixly_correct != nullptr) {
    g_getopt.ordering = getopt_ordering::require_order;
  } else {
    g_getopt.ordering = getopt_ordering::permute;
  }
  g_getopt.initialized = true;
  return optstring;
}

int getopt_missing_result(const char *optstring) { return optstring[0] == ':' ? ':' : '?'; }

struct getopt_long_match {
  const option *found;
  int index;
  bool ambiguous;  // two or more prefix matches and no exact one
};

// An exact name wins at once; otherwise the first entry the name abbreviates,
// unless a second one does too.
getopt_long_match getopt_find_long(const option *longopts, const char *name, size_t len) {
  getopt_long_match m = {nullptr, -1, false};
  int index = 0;
  for (const option *p = longopts; p->name != nullptr; ++p, ++index) {
    if (std::strncmp(p->name, name, len) != 0) continue;
    if (std::strlen(p->name) == len) return {p, index, false};
    if (m.found == nullptr) {
      m.found = p;
      m.index = index;
    } else {
      m.ambiguous = true;
    }
  }
  return m;
}

// Finishes a long option that was found. VIA_W: it was named through '-W',
// whose argument has already been taken (optind is past it), and whose
// errors leave optopt alone.
int getopt_take_long(int argc, char **argv, const char *optstring, const getopt_long_match &m,
                     const char *nameend, int *longind, bool via_w) {
  const option *p = m.found;
  if (!via_w) ++optind;
  optarg = nullptr;
  if (*nameend == '=') {
    if (p->has_arg != util::no_argument) {
      optarg = const_cast<char *>(nameend + 1);
    } else {
      if (opterr) {
        if (via_w)
          std::fprintf(stderr, "%s: option `-W %s' doesn't allow an argument\n", argv[0], p->name);
        else if (argv[optind - 1][1] == '-')
          std::fprintf(stderr, "%s: option `--%s' doesn't allow an argument\n", argv[0], p->name);
        else
          std::fprintf(stderr, "%s: option `%c%s' doesn't allow an argument\n", argv[0],
                       argv[optind - 1][0], p->name);
      }
      g_getopt.nextchar += std::strlen(g_getopt.nextchar);
      if (!via_w) optopt = p->val;
      return '?';
    }
  } else if (p->has_arg == util::required_argument) {
    if (optind < argc) {
      optarg = argv[optind++];
    } else {
      if (opterr)
        std::fprintf(stderr, "%s: option `%s' requires an argument\n", argv[0], argv[optind - 1]);
      g_getopt.nextchar += std::strlen(g_getopt.nextchar);
      if (!via_w) optopt = p->val;
      return getopt_missing_result(optstring);
    }
  }
  g_getopt.nextchar += std::strlen(g_getopt.nextchar);
  if (longind != nullptr) *longind = m.index;
  if (p->flag != nullptr) {
    *p->flag = p->val;
    return 0;
  }
  return p->val;
}

char *getopt_name_end(char *name) {
  while (*name != '\0' && *name != '=') ++name;
  return name;
}

// '-W name' (or '-Wname') for '--name', when the option string holds "W;".
int getopt_w_form(int argc, char **argv, const char *optstring, const option *longopts,
                  int *longind, int c) {
  if (*g_getopt.nextchar != '\0') {
    optarg = g_getopt.nextchar;
    ++optind;
  } else if (optind >= argc) {
    if (opterr) std::fprintf(stderr, "%s: option requires an argument -- %c\n", argv[0], c);
    optopt = c;
    return getopt_missing_result(optstring);
  } else {
    optarg = argv[optind++];
  }
  if (longopts != nullptr) {
    g_getopt.nextchar = optarg;
    char *nameend = getopt_name_end(optarg);
    getopt_long_match m =
        getopt_find_long(longopts, optarg, static_cast<size_t>(nameend - optarg));
    if (m.ambiguous) {
      // Named by the text given to -W; optind is already past it.
      if (opterr) std::fprintf(stderr, "%s: option `-W %s' is ambiguous\n", argv[0], optarg);
      g_getopt.nextchar += std::strlen(g_getopt.nextchar);
      return '?';
    }
    if (m.found != nullptr) return getopt_take_long(argc, argv, optstring, m, nameend, longind, true);
  }
  // Not a long option: the program handles the text in optarg itself.
  g_getopt.nextchar = nullptr;
  return 'W';
}

int getopt_short(int argc, char **argv, const char *optstring, const option *longopts,
                 int *longind) {
  int c = static_cast<unsigned char>(*g_getopt.nextchar++);
  const char *entry = std::strchr(optstring, c);
  if (*g_getopt.nextchar == '\0') ++optind;

  if (entry == nullptr || c == ':') {
    if (opterr) {
      if (g_getopt.posixly_correct != nullptr)
        std::fprintf(stderr, "%s: illegal option -- %c\n", argv[0], c);
      else
        std::fprintf(stderr, "%s: invalid option -- %c\n", argv[0], c);
    }
    optopt = c;
    return '?';
  }
  if (entry[0] == 'W' && entry[1] == ';') return getopt_w_form(argc, argv, optstring, longopts, longind, c);
  if (entry[1] != ':') return c;

  if (entry[2] == ':') {
    // Optional argument: only attached to the option.
    if (*g_getopt.nextchar != '\0') {
      optarg = g_getopt.nextchar;
      ++optind;
    }
  } else if (*g_getopt.nextchar != '\0') {
    optarg = g_getopt.nextchar;
    ++optind;
  } else if (optind >= argc) {
    if (opterr) std::fprintf(stderr, "%s: option requires an argument -- %c\n", argv[0], c);
    optopt = c;
    c = getopt_missing_result(optstring);
  } else {
    optarg = argv[optind++];
  }
  g_getopt.nextchar = nullptr;
  return c;
}

int getopt_internal(int argc, char **argv, const char *optstring, const option *longopts,
                    int *longind, bool long_only) {
  optarg = nullptr;
  if (optind == 0 || !g_getopt.initialized) {
    if (optind == 0) optind = 1;
    optstring = getopt_initialize(optstring);
  }

  if (g_getopt.nextchar == nullptr || *g_getopt.nextchar == '\0') {
    // The caller may have moved optind back.
    if (g_getopt.last_nonopt > optind) g_getopt.last_nonopt = optind;
    if (g_getopt.first_nonopt > optind) g_getopt.first_nonopt = optind;

    if (g_getopt.ordering == getopt_ordering::permute) {
      if (g_getopt.first_nonopt != g_getopt.last_nonopt && g_getopt.last_nonopt != optind)
        getopt_exchange(argv);
      else if (g_getopt.last_nonopt != optind)
        g_getopt.first_nonopt = optind;
      while (optind < argc && getopt_is_operand(argv[optind])) ++optind;
      g_getopt.last_nonopt = optind;
    }

    // "--" ends the options; it goes in front of the skipped operands.
    if (optind < argc && std::strcmp(argv[optind], "--") == 0) {
      ++optind;
      if (g_getopt.first_nonopt != g_getopt.last_nonopt && g_getopt.last_nonopt != optind)
        getopt_exchange(argv);
      else if (g_getopt.first_nonopt == g_getopt.last_nonopt)
        g_getopt.first_nonopt = optind;
      g_getopt.last_nonopt = argc;
      optind = argc;
    }

    if (optind >= argc) {
      // Leave optind at the first operand, for the caller to take them.
      if (g_getopt.first_nonopt != g_getopt.last_nonopt) optind = g_getopt.first_nonopt;
      return -1;
    }

    if (getopt_is_operand(argv[optind])) {
      if (g_getopt.ordering == getopt_ordering::require_order) return -1;
      optarg = argv[optind++];
      return 1;
    }

    g_getopt.nextchar = argv[optind] + 1 + (longopts != nullptr && argv[optind][1] == '-');
  }

  // Made on every call, also in the middle of a cluster of short options.
  const char *elem = argv[optind];
  if (longopts != nullptr &&
      (elem[1] == '-' ||
       (long_only && (elem[2] != '\0' || std::strchr(optstring, elem[1]) == nullptr)))) {
    char *nameend = getopt_name_end(g_getopt.nextchar);
    getopt_long_match m =
        getopt_find_long(longopts, g_getopt.nextchar, static_cast<size_t>(nameend - g_getopt.nextchar));
    if (m.ambiguous) {
      if (opterr) std::fprintf(stderr, "%s: option `%s' is ambiguous\n", argv[0], elem);
      g_getopt.nextchar += std::strlen(g_getopt.nextchar);
      ++optind;
      optopt = 0;
      return '?';
    }
    if (m.found != nullptr) return getopt_take_long(argc, argv, optstring, m, nameend, longind, false);

    // In long-only mode '-x...' falls back to the short option x when there
    // is one.
    if (!long_only || elem[1] == '-' || std::strchr(optstring, *g_getopt.nextchar) == nullptr) {
      if (opterr) {
        if (elem[1] == '-')
          std::fprintf(stderr, "%s: unrecognized option `--%s'\n", argv[0], g_getopt.nextchar);
        else
          std::fprintf(stderr, "%s: unrecognized option `%c%s'\n", argv[0], elem[0], g_getopt.nextchar);
      }
      g_getopt.nextchar = g_getopt_empty;
      ++optind;
      optopt = 0;
      return '?';
    }
  }

  return getopt_short(argc, argv, optstring, longopts, longind);
}

}  // namespace

namespace util {

int getopt(int argc, char **argv, const char *optstring) {
  return getopt_internal(argc, argv, optstring, nullptr, nullptr, false);
}

int getopt_long(int argc, char **argv, const char *optstring, const option *longopts, int *longind) {
  return getopt_internal(argc, argv, optstring, longopts, longind, false);
}

int getopt_long_only(int argc, char **argv, const char *optstring, const option *longopts,
                     int *longind) {
  return getopt_internal(argc, argv, optstring, longopts, longind, true);
}

}  // namespace util
