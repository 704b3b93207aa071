# To a terminal, the control characters of a log's name are shown escaped; to a pipe,
# byte for byte.
mkdir /dev/pts
mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts
ln -s pts/ptmx /dev/ptmx
script -qec "$BRENK l" /dev/null < /dev/null | tr -d '\r'
$BRENK l | od -c | head -1
