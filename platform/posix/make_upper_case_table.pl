#!/usr/bin/perl
# Prints the range table of upper_case.cpp: the simple upper-case mapping
# (UnicodeData.txt field 12, as Perl's Unicode::UCD reports it) of every BMP
# code point, packed into runs. A run {first, last, delta, step} maps every
# step-th code point from first to last to itself + delta.
#
#   perl platform/posix/make_upper_case_table.pl > table.txt
use strict;
use warnings;
use Unicode::UCD qw(charinfo);

my @pairs;    # [code point, delta]
for my $cp (0 .. 0xFFFF) {
  next if $cp >= 0xD800 && $cp <= 0xDFFF;
  my $info = charinfo($cp) or next;
  next unless length $info->{upper};
  my $upper = hex $info->{upper};
  next if $upper > 0xFFFF || $upper == $cp;
  push @pairs, [$cp, $upper - $cp];
}

# Greedy packing: extend a run while the next pair continues it with the
# same delta at distance 1 (step 1) or 2 (step 2).
my @runs;
for my $pair (@pairs) {
  my ($cp, $delta) = @$pair;
  if (@runs) {
    my $run = $runs[-1];
    if ($run->{delta} == $delta) {
      my $gap = $cp - $run->{last};
      if ($run->{first} == $run->{last} && ($gap == 1 || $gap == 2)) {
        $run->{step} = $gap;
        $run->{last} = $cp;
        next;
      }
      if ($run->{first} != $run->{last} && $gap == $run->{step}) {
        $run->{last} = $cp;
        next;
      }
    }
  }
  push @runs, {first => $cp, last => $cp, delta => $delta, step => 1};
}

printf "// Unicode %s, %d runs.\n", Unicode::UCD::UnicodeVersion(), scalar @runs;
for my $run (@runs) {
  printf "    {0x%04X, 0x%04X, %d, %d},\n", $run->{first}, $run->{last},
      $run->{delta}, $run->{step};
}
