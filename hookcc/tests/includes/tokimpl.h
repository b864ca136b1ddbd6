/* Included three times, each under another PREFIX. */
static int PREFIX(scan)(int v)
{
  return v * SCALE;
}
