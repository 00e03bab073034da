#!/bin/sh
# othertools.sh README.md builddir
# Runs each pipeline under the README's "## With other tools", exactly as
# written there, under bash's pipefail, on a picture larger than a pipe
# holds, so that a tool that stops reading early kills the program before
# it: each must end with status 0 and nothing on standard error, and what
# it writes must be the picture, at its size or at twice it.
readme=$1
build=$2
status=0

pipelines=$(awk '/^## With other tools/ { inside = 1; next }
    inside && /^## / { exit }
    inside && /^    / { sub(/^    /, ""); print }' "$readme")
if [ -z "$pipelines" ]; then
	echo "$readme: no pipelines under \"## With other tools\""
	exit 1
fi

dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
PATH=$build:$PATH
export PATH

# 300 x 200 pixels of noise: 480 kB as kelvorin, 960 kB as 16-bit PAM.
perl -e 'print "kelvorin", pack("NN", 300, 200);
    $x = 1; for (1 .. 300 * 200 * 4) {
	$x = ($x * 1103515245 + 12345) % 2147483648; print pack("n", $x >> 8) }' |
    kv2png > logo.png && png2kv < logo.png | kv2ppm > photo.ppm || exit 1

# header width height: a kelvorin header of that size
header()
{
	perl -e 'print "kelvorin", pack("NN", @ARGV)' "$1" "$2" | od -An -tx1
}

echo "$pipelines" > pipelines
while IFS= read -r pipeline; do
	rm -rf run && mkdir run && cp logo.png photo.ppm run && cd run || exit 1
	bash -o pipefail -c "$pipeline" > out 2> err
	result=$?
	if [ $result -ne 0 ] || [ -s err ]; then
		echo "$pipeline: status $result, standard error:"
		cat err
		status=1
	fi
	# What it wrote: a PNG named after the redirection, else a
	# description on standard output.
	case $pipeline in
	*"> "*)
		made=${pipeline##*> }
		# The one that scales, by 2.
		case $pipeline in
		*scale*) width=600 height=400 ;;
		*) width=300 height=200 ;;
		esac
		if ! png2kv < "$made" > made.kv ||
		    [ "$(head -c 16 made.kv | od -An -tx1)" != \
		    "$(header $width $height)" ]; then
			echo "$pipeline: $made is not a $width x $height PNG"
			status=1
		fi ;;
	*)
		if ! grep -q '300 by 200' out; then
			echo "$pipeline: standard output does not describe a" \
			    "300 x 200 image:"
			cat out
			status=1
		fi ;;
	esac
	cd .. || exit 1
done < pipelines
exit $status
