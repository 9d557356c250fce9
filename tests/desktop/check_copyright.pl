#!/usr/bin/perl
# Checks that a copyright file is machine-readable in Debian's copyright
# format 1.0 (DEP-5), which lintian does not check in a binary package:
# paragraphs that dpkg's own parser reads, the format's header first, then
# Files paragraphs, the first of them for "*" so that every file is covered,
# each with its Copyright and License, and every licence named without its
# text given in a stand-alone License paragraph. Fields outside the format
# fail as well.
#
# usage: check_copyright.pl <copyright-file>
use strict;
use warnings;
use Dpkg::Control::HashCore;

my $file = shift @ARGV or die "usage: check_copyright.pl <copyright-file>\n";
open my $handle, '<:encoding(UTF-8)', $file or die "cannot read $file: $!\n";

my @paragraphs;
while (1) {
    my $paragraph = Dpkg::Control::HashCore->new(allow_duplicate => 0, name => $file);
    last unless $paragraph->parse($handle, $file);
    push @paragraphs, $paragraph;
}
close $handle;

my @faults;
my $header = shift @paragraphs;
if (!defined $header) {
    print "FAIL: $file holds no paragraph\n";
    exit 1;
}
my $format = qr{^https://www\.debian\.org/doc/packaging-manuals/copyright-format/1\.0/?$};
if (!defined $header->{Format} || $header->{Format} !~ $format) {
    push @faults, 'the first paragraph is not the header of copyright format 1.0 ('
        . ($header->{Format} // 'no Format field') . ')';
}

my %allowed = (
    header  => [qw(Format Upstream-Name Upstream-Contact Source Disclaimer Comment License
                   Copyright Files-Excluded)],
    files   => [qw(Files Copyright License Comment)],
    license => [qw(License Comment)],
);
sub check_fields {
    my ($paragraph, $kind, $where) = @_;
    my %known = map { lc($_) => 1 } @{ $allowed{$kind} };
    for my $field (keys %{$paragraph}) {
        push @faults, "$where has the field $field, which the format does not define"
            unless $known{ lc $field };
    }
}
check_fields($header, 'header', 'the header');

# A License field is a synopsis line, optionally followed by the text.
sub synopsis { (split /\n/, $_[0], 2)[0] }
sub has_text { $_[0] =~ /\n\s*\S/ }

my (%named, %texts);
my $files_paragraphs = 0;
for my $index (0 .. $#paragraphs) {
    my $paragraph = $paragraphs[$index];
    my $where = 'paragraph ' . ($index + 2);
    my $license = $paragraph->{License};
    if (!defined $license || synopsis($license) !~ /\S/) {
        push @faults, "$where has no licence";
        next;
    }
    if (defined $paragraph->{Files}) {
        check_fields($paragraph, 'files', $where);
        $files_paragraphs++;
        if ($files_paragraphs == 1 && $paragraph->{Files} ne '*') {
            push @faults, "the first Files paragraph is for \"$paragraph->{Files}\", not for \"*\"";
        }
        push @faults, "$where (Files: $paragraph->{Files}) has no Copyright"
            unless defined $paragraph->{Copyright} && $paragraph->{Copyright} =~ /\S/;
        next if has_text($license);
        # "A or B", "A and B" and "A, B" name several licences.
        $named{$_} //= $where for split /\s*(?:,|\bor\b|\band\b)\s*/, synopsis($license);
    } else {
        check_fields($paragraph, 'license', $where);
        push @faults, "$where, a stand-alone License paragraph, has no text"
            unless has_text($license);
        $texts{ synopsis($license) } = 1;
    }
}
push @faults, 'there is no Files paragraph' if $files_paragraphs == 0;
for my $name (sort keys %named) {
    push @faults, "$named{$name} names the licence $name, whose text is nowhere"
        unless $texts{$name};
}

if (@faults) {
    print "FAIL: $file: $_\n" for @faults;
    exit 1;
}
print "$file: copyright format 1.0, ", $files_paragraphs, " Files paragraphs\n";
