/* Given by -include: the settings every source sees first. */
#define GREETING "hello"
