// The parser of MRI archive scripts: one command per line, each run as soon
// as its line has been recognised.
#ifndef TOOLS_SORVET_MRI_PARSE_H
#define TOOLS_SORVET_MRI_PARSE_H

// A module list node. Lists are built newest first: the head is the name
// written last.
struct mri_name_list {
  char *name;
  mri_name_list *next;
};

void mri_free_name_list(mri_name_list *list);

// The actions the parser runs. Names and lists belong to the parser and are
// freed after the action returns.
struct mri_command_ops {
  void (*open)(const char *name, bool create);
  void (*addlib)(const char *library, mri_name_list *modules);
  void (*addmod)(mri_name_list *modules);
  void (*clear)();
  void (*remove)(mri_name_list *modules);
  void (*replace)(mri_name_list *modules);
  void (*extract)(mri_name_list *modules);
  void (*list)();
  void (*save)();
  void (*end)();
  void (*directory)(const char *library, mri_name_list *modules, const char *output);
  void (*toggle_verbose)();
  void (*prompt)();
};

// The script's commands of the archiver.
extern const mri_command_ops mri_archiver_commands;

// The parser's limits: the stack starts with room for MRI_PARSE_STACK_INITIAL
// entries and doubles up to MRI_PARSE_STACK_LIMIT.
constexpr int MRI_PARSE_STACK_INITIAL = 200;
constexpr int MRI_PARSE_STACK_LIMIT = 10000;

// Reads the script from the scanner's input and runs it with the archiver's
// commands: 0 after END or at the end of the input, 1 when the input ends
// while a syntax error is being recovered from, 2 when the parser stack
// would outgrow its limit.
int mri_parse_script();

// The same with other actions (tests record the calls).
int mri_parse_with(const mri_command_ops *ops);

#endif
