# Writes the state of every brenk service once a minute for node_exporter's textfile
# collector, on machines where that collector's directory exists. Once the package is
# removed (this file stays until it is purged) it does nothing.
* * * * * root [ ! -x /usr/sbin/brenk-metrics ] || [ ! -d /var/lib/prometheus/node-exporter ] || /usr/sbin/brenk-metrics -o /var/lib/prometheus/node-exporter/brenk.prom
