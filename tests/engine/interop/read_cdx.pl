#!/usr/bin/perl
# Reads CDX tags with Debian's XBase::Index and compares them with what the
# caller expects. The expectation file holds, per tag:
#
#   tag <cdx file> <tag name> <C|N> <key length> <fewest levels>
#   <record number> <key>      (C: the key bytes in hex; N: the number)
#   ...
#
# in the expected order (key bytes, then record number). For every tag the
# script walks the whole tag (checking that its tree has at least the levels
# asked for) and seeks every key, then prints
# "ok <tag> <entries>" or the first few faults found.
use strict;
use warnings;
use XBase::Index;

# XBase::Index rebuilds the part of a leaf key that repeats the previous key
# from that key with NUL bytes where its trailing blanks were. FoxPro-style
# writers let the repeated part run into those blanks ("AB" then "AB  Y"), so
# for character tags the NULs are turned back into the blanks they stand for.
# Our keys never hold NUL bytes.
{
    no warnings 'redefine';
    my $page_new = \&XBase::cdx::Page::new;
    *XBase::cdx::Page::new = sub {
        my $page = $page_new->(@_);
        if ($page and not $_[0]->{'key_type'} and $page->{'attributes'} & 2) {
            tr/\0/ / for @{ $page->{'keys'} };
        }
        return $page;
    };
}

sub numeric_matches {
    my ($got, $want) = @_;
    return defined $got && $got == $want;
}

sub check_tag {
    my ($file, $tag, $type, $keylen, $min_levels, $entries) = @_;
    my @faults;
    my $index = XBase::Index->new($file, 'tag' => $tag, 'type' => $type);
    unless ($index) {
        print "FAIL $tag: cannot open: ", XBase::Index->errstr;
        return;
    }
    my $char = $type eq 'C';
    my $show = sub {
        my ($key) = @_;
        return 'undef' unless defined $key;
        return $char ? unpack('H*', $key . (' ' x ($keylen - length $key))) : $key;
    };
    my $same = sub {
        my ($key, $want) = @_;
        return 0 unless defined $key;
        return $char ? lc($show->($key)) eq lc($want) : numeric_matches($key, $want);
    };

    # The walk: every entry, in order.
    $index->prepare_select;
    my ($i, $levels, $stopped, %leaves) = (0, 0, 0);
    while (my ($key, $recno) = $index->fetch) {
        my $level = $index->{'level'};
        $levels = $level + 1 if $level + 1 > $levels;
        $leaves{ $index->{'pages'}[$level]{'num'} } = 1;
        if ($i >= @$entries) {
            push @faults, "walk: extra entry " . $show->($key) . " rec $recno";
            $stopped = 1;
            last;
        }
        my ($want_rec, $want_key) = @{ $entries->[$i] };
        if ($recno != $want_rec || !$same->($key, $want_key)) {
            push @faults, "walk: entry $i is rec $recno key " . $show->($key)
                . ", expected rec $want_rec key $want_key";
            $stopped = 1, last if @faults >= 5;
        }
        ++$i;
    }
    push @faults, "walk: $i entries, expected " . scalar(@$entries) if !$stopped && $i < @$entries;
    push @faults, "walk: $levels levels over " . scalar(keys %leaves) . " leaves, expected $min_levels levels"
        if $levels < $min_levels;

    # The seeks: a seek of each distinct key must land on the first entry of
    # that key, and the entries from there on must be all the records with
    # it, in order. So every record is found from its own key. Character keys
    # are sought without their trailing blanks, as this reader keeps leaf keys.
    for (my $first = 0; $first < @$entries && @faults < 10;) {
        my $want_key = $entries->[$first][1];
        my $last = $first;
        ++$last while $last + 1 < @$entries && $entries->[$last + 1][1] eq $want_key;
        my $eq = $want_key;
        if ($char) {
            $eq = pack('H*', $want_key);
            $eq =~ s/ +$//;
        }
        if ($index->prepare_select_eq($eq)) {
            for my $j ($first .. $last) {
                my ($key, $recno) = $index->fetch;
                my $want_rec = $entries->[$j][0];
                next if defined $recno && $recno == $want_rec && $same->($key, $want_key);
                push @faults, "seek $want_key: entry " . ($j - $first) . " is rec "
                    . ($recno // 'none') . " key " . $show->($key) . ", expected rec $want_rec";
                last;
            }
        } else {
            push @faults, "seek $want_key: " . $index->errstr;
        }
        $first = $last + 1;
    }

    if (@faults) {
        print "FAIL $tag: $_\n" for @faults;
    } else {
        print "ok $tag ", scalar(@$entries), "\n";
    }
}

my ($expectations) = @ARGV;
open(my $in, '<', $expectations) or die "$expectations: $!\n";
my @current;
while (my $line = <$in>) {
    chomp $line;
    if ($line =~ /^tag (\S+) (\S+) ([CN]) (\d+) (\d+)$/) {
        check_tag(@current) if @current;
        @current = ($1, $2, $3, $4, $5, []);
    } elsif ($line =~ /^(\d+) (\S+)$/) {
        push @{ $current[5] }, [$1, $2];
    } else {
        die "$expectations: bad line '$line'\n";
    }
}
check_tag(@current) if @current;
