/* Expressions over the grammar
 *   expr   := term { (+|-) term }
 *   term   := factor { * factor }
 *   factor := number | ( expr )
 * generated at random and evaluated by recursive descent. */
#include <stdio.h>
#include <string.h>

#include "workload.h"

/* Builds random expression text and evaluates it in one left-to-right pass without a tree. Each
   parse function consumes its part by advancing a shared cursor, and parse_factor re-enters
   parse_expr for parentheses. generate recurses in the same shape, handing the used length along
   so that append writes at the current end. Parsing stops at the first character that doesn't fit. */
struct cursor {
  const char *p;
};

static long parse_expr(struct cursor *c);

static void skip_spaces(struct cursor *c)
{
  while (*c->p == ' ')
    c->p++;
}

/* With no digit at the cursor the result is 0 and the cursor stays put. */
static long parse_number(struct cursor *c)
{
  long value = 0;
  while (*c->p >= '0' && *c->p <= '9') {
    value = value * 10 + (*c->p - '0');
    c->p++;
  }
  return value;
}

static long parse_factor(struct cursor *c)
{
  long value;
  skip_spaces(c);
  if (*c->p == '(') {
    c->p++;
    value = parse_expr(c);
    skip_spaces(c);
    if (*c->p == ')')
      c->p++;
    return value;
  }
  return parse_number(c);
}

static long parse_term(struct cursor *c)
{
  long value = parse_factor(c);
  skip_spaces(c);
  while (*c->p == '*') {
    c->p++;
    /* Reducing at each step keeps the running product small: 997 * 997 * 997 goes to 994009, then
       991026973 % 1000003 = 24000. */
    value = (value * parse_factor(c)) % 1000003;
    skip_spaces(c);
  }
  return value;
}

static long parse_expr(struct cursor *c)
{
  long value = parse_term(c);
  skip_spaces(c);
  while (*c->p == '+' || *c->p == '-') {
    char op = *c->p++;
    long rhs = parse_term(c);
    value = op == '+' ? value + rhs : value - rhs;
    skip_spaces(c);
  }
  return value;
}

long expr_evaluate(const char *text)
{
  struct cursor c;
  c.p = text;
  return parse_expr(&c);
}

/* Adds text whole or not at all, counting its terminator: with size 4096 and used 4090, 5
   characters fit and 6 leave used unchanged. */
static size_t append(char *buf, size_t used, size_t size, const char *text)
{
  size_t n = strlen(text);
  if (used + n + 1 > size)
    return used;
  memcpy(buf + used, text, n + 1);
  return used + n;
}

static size_t generate(struct rng *r, int depth, char *buf, size_t used, size_t size)
{
  static const char *const ops[] = {" + ", " - ", " * "};
  char number[16];
  if (depth == 0 || rng_next(r, 4) == 0) {
    snprintf(number, sizeof number, "%u", 1 + rng_next(r, 997));
    return append(buf, used, size, number);
  }
  used = append(buf, used, size, "(");
  used = generate(r, depth - 1, buf, used, size);
  used = append(buf, used, size, ops[rng_next(r, 3)]);
  used = generate(r, depth - 1, buf, used, size);
  return append(buf, used, size, ")");
}

void expr_generate(struct rng *r, int depth, char *buf, size_t size)
{
  buf[0] = '\0';
  generate(r, depth, buf, 0, size);
}
