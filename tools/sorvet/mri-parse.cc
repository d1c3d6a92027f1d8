// The parser of MRI archive scripts: a shift-reduce parser written out by
// hand over this grammar ("empty" is the empty sequence):
//
//   script       : <prompt> session
//   session      : empty | session command-line
//   command-line : command NEWLINE <prompt>
//   command      : OPEN FILENAME | CREATE FILENAME | VERBOSE
//                | DIRECTORY FILENAME module-list optional-name
//                | ADDLIB FILENAME module-list | CLEAR | ADDMOD name-list
//                | SAVE | EXTRACT name-list | REPLACE name-list
//                | DELETE name-list | LIST | END | error | FILENAME | empty
//   module-list  : '(' name-list ')' | empty
//   name-list    : empty | name-list optional-comma FILENAME
//   optional-name: FILENAME | empty
//
// It behaves as an LALR(1) parser of that grammar with default reductions:
// a command's action runs as soon as the command is complete, before the
// token after it is checked, so a last line without a newline still runs.
// Only the start of a command line accepts the error token; there an
// unexpected token is an error at once.
//
// Error recovery is yacc's: report (unless recovering), drop the line's
// symbols, take them as the error command, then discard tokens until a
// NEWLINE can follow; a report is silent until three tokens were shifted
// after the last error. The end of the input while discarding ends the
// parse with 1.
#include "tools/sorvet/mri-parse.h"

#include <cstdio>
#include <cstdlib>

#include "tools/sorvet/mri-scan.h"

namespace {

constexpr int MRI_NO_TOKEN = -1;

enum mri_parse_outcome {
  MRI_PARSE_NEXT_LINE,
  MRI_PARSE_ACCEPT,
  MRI_PARSE_ABORT,
  MRI_PARSE_OVERFLOW,
};

struct mri_parser {
  const mri_command_ops *ops;
  int lookahead;
  char *value;    // the FILENAME text of the lookahead, owned
  int errstatus;  // tokens still to shift before errors are reported again
  int depth;      // entries on the parse stack
  int capacity;   // room of the parse stack
  // Values of the command line being parsed; freed when it is done.
  char *name;
  char *second_name;
  mri_name_list *modules;
};

int mri_parse_errors = 0;

void mri_parse_syntax_error() {
  std::printf("Syntax error in archive script, line %d\n", mri_scanner_get_lineno() + 1);
}

int mri_parse_token(mri_parser *p) {
  if (p->lookahead == MRI_NO_TOKEN) {
    p->value = nullptr;
    p->lookahead = mri_next_token(&p->value);
  }
  return p->lookahead;
}

// Pushes one entry; false when the stack would outgrow its limit.
bool mri_parse_push(mri_parser *p) {
  if (p->depth >= p->capacity) {
    if (p->capacity >= MRI_PARSE_STACK_LIMIT) return false;
    p->capacity = p->capacity * 2 > MRI_PARSE_STACK_LIMIT ? MRI_PARSE_STACK_LIMIT : p->capacity * 2;
  }
  ++p->depth;
  return true;
}

// Shifts the lookahead; its value (a FILENAME's text) is returned to the
// caller, who owns it.
char *mri_parse_shift(mri_parser *p) {
  if (p->errstatus > 0) --p->errstatus;
  char *value = p->value;
  p->value = nullptr;
  p->lookahead = MRI_NO_TOKEN;
  ++p->depth;
  return value;
}

void mri_parse_discard_line(mri_parser *p, int base) {
  std::free(p->name);
  std::free(p->second_name);
  mri_free_name_list(p->modules);
  p->name = p->second_name = nullptr;
  p->modules = nullptr;
  p->depth = base;
}

void mri_parse_discard_lookahead(mri_parser *p) {
  std::free(p->value);
  p->value = nullptr;
  p->lookahead = MRI_NO_TOKEN;
}

// The lookahead cannot continue the parse. Reports it unless recovering,
// drops the line back to its start as the error command and discards
// tokens until a NEWLINE ends the line.
mri_parse_outcome mri_parse_error(mri_parser *p, int base) {
  if (p->errstatus == 0) {
    ++mri_parse_errors;
    mri_parse_syntax_error();
  }
  bool discard = p->errstatus == 3;
  for (;;) {
    if (discard) {
      if (p->lookahead == MRI_TOK_END_OF_INPUT) return MRI_PARSE_ABORT;
      mri_parse_discard_lookahead(p);
    }
    mri_parse_discard_line(p, base);
    // The error token is shifted and reduced to a command.
    p->errstatus = 3;
    if (!mri_parse_push(p)) return MRI_PARSE_OVERFLOW;
    if (mri_parse_token(p) == MRI_TOK_NEWLINE) {
      mri_parse_shift(p);
      p->depth = base;
      p->ops->prompt();
      return MRI_PARSE_NEXT_LINE;
    }
    discard = true;
  }
}

// name-list: FILENAMEs with optional commas before each. The list is built
// newest first. False on a token that cannot follow a comma.
bool mri_parse_name_list(mri_parser *p) {
  if (!mri_parse_push(p)) return false;  // the empty name-list
  for (;;) {
    int token = mri_parse_token(p);
    if (token == MRI_TOK_COMMA) {
      mri_parse_shift(p);
      if (mri_parse_token(p) != MRI_TOK_FILENAME) return false;
    } else if (token != MRI_TOK_FILENAME) {
      return true;
    } else if (!mri_parse_push(p)) {  // the empty optional-comma
      return false;
    }
    auto *node = static_cast<mri_name_list *>(std::malloc(sizeof(mri_name_list)));
    if (!node) mri_scanner_fatal("out of dynamic memory in yy_get_next_buffer()");
    node->name = mri_parse_shift(p);
    node->next = p->modules;
    p->modules = node;
    // name-list optional-comma FILENAME reduces to one name-list.
    p->depth -= 2;
  }
}

// module-list: '(' name-list ')' or empty. False on a syntax error.
bool mri_parse_module_list(mri_parser *p) {
  if (mri_parse_token(p) != MRI_TOK_LPAREN) return mri_parse_push(p);
  mri_parse_shift(p);
  if (!mri_parse_name_list(p)) return false;
  if (mri_parse_token(p) != MRI_TOK_RPAREN) return false;
  mri_parse_shift(p);
  p->depth -= 2;
  return true;
}

// One command line, from the start of a line (BASE entries on the stack).
mri_parse_outcome mri_parse_line(mri_parser *p, int base) {
  const mri_command_ops *ops = p->ops;
  int token = mri_parse_token(p);
  switch (token) {
    case MRI_TOK_END_OF_INPUT:
      return MRI_PARSE_ACCEPT;
    case MRI_TOK_NEWLINE:
      break;
    case MRI_TOK_OPEN:
    case MRI_TOK_CREATE:
      mri_parse_shift(p);
      if (mri_parse_token(p) != MRI_TOK_FILENAME) return mri_parse_error(p, base);
      p->name = mri_parse_shift(p);
      ops->open(p->name, token == MRI_TOK_CREATE);
      break;
    case MRI_TOK_VERBOSE:
      mri_parse_shift(p);
      ops->toggle_verbose();
      break;
    case MRI_TOK_DIRECTORY:
    case MRI_TOK_ADDLIB:
      mri_parse_shift(p);
      if (mri_parse_token(p) != MRI_TOK_FILENAME) return mri_parse_error(p, base);
      p->name = mri_parse_shift(p);
      if (!mri_parse_module_list(p)) return mri_parse_error(p, base);
      if (token == MRI_TOK_ADDLIB) {
        ops->addlib(p->name, p->modules);
        break;
      }
      if (mri_parse_token(p) == MRI_TOK_FILENAME) p->second_name = mri_parse_shift(p);
      ops->directory(p->name, p->modules, p->second_name);
      break;
    case MRI_TOK_CLEAR:
      mri_parse_shift(p);
      ops->clear();
      break;
    case MRI_TOK_SAVE:
      mri_parse_shift(p);
      ops->save();
      break;
    case MRI_TOK_LIST:
      mri_parse_shift(p);
      ops->list();
      break;
    case MRI_TOK_END:
      mri_parse_shift(p);
      ops->end();
      return MRI_PARSE_ACCEPT;
    case MRI_TOK_ADDMOD:
    case MRI_TOK_EXTRACT:
    case MRI_TOK_REPLACE:
    case MRI_TOK_DELETE:
      mri_parse_shift(p);
      if (!mri_parse_name_list(p)) return mri_parse_error(p, base);
      if (token == MRI_TOK_ADDMOD)
        ops->addmod(p->modules);
      else if (token == MRI_TOK_EXTRACT)
        ops->extract(p->modules);
      else if (token == MRI_TOK_REPLACE)
        ops->replace(p->modules);
      else
        ops->remove(p->modules);
      break;
    case MRI_TOK_FILENAME:
      // A line that starts with a name is reported and otherwise accepted.
      p->name = mri_parse_shift(p);
      mri_parse_syntax_error();
      break;
    default:
      return mri_parse_error(p, base);
  }
  // The command is complete: only a NEWLINE may follow.
  mri_parse_discard_line(p, base + 1);
  if (mri_parse_token(p) != MRI_TOK_NEWLINE) return mri_parse_error(p, base);
  mri_parse_shift(p);
  p->depth = base;
  ops->prompt();
  return MRI_PARSE_NEXT_LINE;
}

}  // namespace

void mri_free_name_list(mri_name_list *list) {
  while (list) {
    mri_name_list *next = list->next;
    std::free(list->name);
    std::free(list);
    list = next;
  }
}

int mri_parse_with(const mri_command_ops *ops) {
  mri_parser p{};
  p.ops = ops;
  p.lookahead = MRI_NO_TOKEN;
  p.capacity = MRI_PARSE_STACK_INITIAL;
  mri_parse_errors = 0;
  // The start state, the prompt's empty rule and the empty session.
  p.depth = 3;
  ops->prompt();
  mri_parse_outcome outcome;
  do outcome = mri_parse_line(&p, p.depth);
  while (outcome == MRI_PARSE_NEXT_LINE);
  mri_parse_discard_line(&p, p.depth);
  mri_parse_discard_lookahead(&p);
  switch (outcome) {
    case MRI_PARSE_ABORT:
      return 1;
    case MRI_PARSE_OVERFLOW:
      mri_parse_syntax_error();
      return 2;
    default:
      return 0;
  }
}
